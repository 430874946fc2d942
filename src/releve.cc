/*
 * Converts batches to and from compact JSON. encodeBatch writes batch_id and the readings array,
 * each reading through writeReleve. decodeBatch parses the text and fills the batch key by key,
 * handing each array element to decodeReleve, which uses readOptionalInt for the counts. Keys
 * absent from the text leave the target's current values.
 */
#include "releve.h"

namespace {

// numero_serie and type are always written, even when empty; couleur and releve_at are written
// only when not empty.
void writeReleve(json::Writer& w, const Releve& r) {
  w.beginObject();
  w.key("numero_serie").string(r.NumeroSerie);
  w.key("type").string(r.Type);
  if (!r.Couleur.empty()) w.key("couleur").string(r.Couleur);
  // Pairs of key and member pointer let the five optional counts share one loop, written in this
  // order and only when set.
  const std::pair<const char*, const std::optional<int64_t>*> counts[] = {
      {"niveau", &r.Niveau},
      {"capacite", &r.Capacite},
      {"compteur_total", &r.CompteurTotal},
      {"compteur_nb", &r.CompteurNB},
      {"compteur_couleur", &r.CompteurCouleur},
  };
  for (const auto& [key, count] : counts) {
    if (count->has_value()) w.key(key).integer(**count);
  }
  if (r.Raw) w.key("raw").value(*r.Raw);
  if (!r.ReleveAt.empty()) w.key("releve_at").string(r.ReleveAt);
  w.endObject();
}

Status readOptionalInt(const json::Value& v, std::optional<int64_t>* out) {
  // JSON null clears the count; on a read failure the previous value is kept.
  if (v.isNull()) {
    out->reset();
    return Status();
  }
  int64_t n = 0;
  Status s = json::readInt64(v, &n);
  if (s.ok()) *out = n;
  return s;
}

Status decodeReleve(const json::Value& v, Releve* r) {
  if (v.isNull()) return Status();
  if (v.kind() != json::Value::Kind::kObject) return Status::Error("objet attendu");
  // Members are taken in document order, so a repeated key ends with its last value; an unknown
  // key leaves s ok.
  for (const auto& [key, member] : v.members()) {
    Status s;
    if (json::keyIs(key, "numero_serie")) {
      s = json::readString(member, &r->NumeroSerie);
    } else if (json::keyIs(key, "type")) {
      s = json::readString(member, &r->Type);
    } else if (json::keyIs(key, "couleur")) {
      s = json::readString(member, &r->Couleur);
    } else if (json::keyIs(key, "niveau")) {
      s = readOptionalInt(member, &r->Niveau);
    } else if (json::keyIs(key, "capacite")) {
      s = readOptionalInt(member, &r->Capacite);
    } else if (json::keyIs(key, "compteur_total")) {
      s = readOptionalInt(member, &r->CompteurTotal);
    } else if (json::keyIs(key, "compteur_nb")) {
      s = readOptionalInt(member, &r->CompteurNB);
    } else if (json::keyIs(key, "compteur_couleur")) {
      s = readOptionalInt(member, &r->CompteurCouleur);
    } else if (json::keyIs(key, "raw")) {
      if (member.isNull()) {
        r->Raw.reset();
      } else {
        r->Raw = member;
      }
    } else if (json::keyIs(key, "releve_at")) {
      s = json::readString(member, &r->ReleveAt);
    }
    if (!s.ok()) return json::memberError(key, s);
  }
  return Status();
}

}  // namespace

std::string encodeBatch(const syncBatch& batch) {
  json::Writer w(json::Style::kCompact);
  w.beginObject();
  w.key("batch_id").string(batch.BatchID);
  w.key("releves").beginArray();
  for (const Releve& r : batch.Releves) writeReleve(w, r);
  w.endArray();
  w.endObject();
  return w.take();
}

Status decodeBatch(std::string_view document, syncBatch* batch) {
  Result<json::Value> parsed = json::parse(document);
  if (!parsed) return parsed.error();
  // A null document succeeds and leaves the batch unchanged.
  if (parsed->isNull()) return Status();
  if (parsed->kind() != json::Value::Kind::kObject) return Status::Error("objet JSON attendu");
  for (const auto& [key, member] : parsed->members()) {
    if (json::keyIs(key, "batch_id")) {
      Status s = json::readString(member, &batch->BatchID);
      if (!s.ok()) return json::memberError(key, s);
    } else if (json::keyIs(key, "releves")) {
      if (member.isNull()) {
        batch->Releves.clear();
        continue;
      }
      if (member.kind() != json::Value::Kind::kArray) {
        return json::memberError(key, Status::Error("liste attendue"));
      }
      // Decoded into a new vector, so a failing element leaves batch->Releves as it was, and the
      // error names its index, e.g. "releves[2]".
      std::vector<Releve> releves(member.items().size());
      for (size_t i = 0; i < releves.size(); ++i) {
        Status s = decodeReleve(member.items()[i], &releves[i]);
        if (!s.ok()) return json::memberError("releves[" + std::to_string(i) + "]", s);
      }
      batch->Releves = std::move(releves);
    }
  }
  return Status();
}
