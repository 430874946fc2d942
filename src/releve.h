#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "json.h"

// One reading of one printer: a toner cartridge ("toner") or the page counter
// ("compteur"). Absent optional members are left out of the JSON object.
struct Releve {
  std::string NumeroSerie;
  std::string Type;
  std::string Couleur;
  std::optional<int64_t> Niveau;
  std::optional<int64_t> Capacite;
  std::optional<int64_t> CompteurTotal;
  std::optional<int64_t> CompteurNB;
  std::optional<int64_t> CompteurCouleur;
  std::optional<json::Value> Raw;  // the cartridge's unprocessed values
  std::string ReleveAt;            // "2026-12-15 13:49:19", local time
};

// A batch document: the content of each spool file and the body of each upload.
struct syncBatch {
  std::string BatchID;
  std::vector<Releve> Releves;
};

// The compact JSON form of a batch.
std::string encodeBatch(const syncBatch& batch);
// Reads a batch document back; keys match regardless of letter case, unknown
// keys are ignored. Fails on malformed JSON or a member of the wrong type.
Status decodeBatch(std::string_view document, syncBatch* batch);
