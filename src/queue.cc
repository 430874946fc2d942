/*
 * Keeps readings waiting for upload as JSON batch files in one directory, each named by a
 * wall-clock timestamp and a random batch id. Enqueue writes a new file durably, then
 * collapseLocked folds every file into one batch holding the last reading per type, serial and
 * colour. Flush sends the files in sorted name order through Client::Sync and removes those
 * accepted or refused for good. Both hold mu, so a merge never runs during an upload.
 */
#include "queue.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "platform/system.h"

namespace {

// Directory entries are skipped; a name counts when its last dot starts ".json", so "a.json" does
// but "a.json.tmp" does not.
bool isBatchFile(const platform::DirEntry& entry) {
  if (entry.is_dir) return false;
  size_t dot = entry.name.rfind('.');
  return dot != std::string::npos && entry.name.compare(dot, std::string::npos, ".json") == 0;
}

std::string readingKey(const Releve& r) { return r.Type + "|" + r.NumeroSerie + "|" + r.Couleur; }

// The timestamp comes first, so sorting the names orders files by creation time while the
// timestamp keeps the same number of digits.
std::string batchFileName(const std::string& batch_id) {
  return std::to_string(platform::wallClockNanos()) + "_" + batch_id + ".json";
}

}  // namespace

Result<std::unique_ptr<Queue>> NewQueue(const std::string& dir, platform::FileSystem* fs) {
  Status created = fs->createDirs(dir, 0700);
  if (!created.ok()) return created;
  return std::unique_ptr<Queue>(new Queue(dir, fs));
}

Result<std::string> newBatchID() {
  unsigned char bytes[8];
  Status random = platform::secureRandom(bytes, sizeof bytes);
  if (!random.ok()) return random;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

std::vector<std::string> Queue::batchNames() {
  std::vector<std::string> names;
  Result<std::vector<platform::DirEntry>> entries = fs->listDir(dir);
  // A directory that cannot be listed yields no names, so merges and uploads then do nothing.
  if (!entries) return names;
  for (const platform::DirEntry& entry : *entries) {
    if (isBatchFile(entry)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int Queue::Count() {
  Result<std::vector<platform::DirEntry>> entries = fs->listDir(dir);
  if (!entries) return 0;
  return static_cast<int>(std::count_if(entries->begin(), entries->end(), isBatchFile));
}

Status Queue::Enqueue(const std::vector<Releve>& releves) {
  // An empty list writes nothing and returns success before the lock is taken.
  if (releves.empty()) return Status();
  std::lock_guard<std::mutex> lock(mu);
  Result<std::string> id = newBatchID();
  if (!id) return id.error();
  std::string encoded = encodeBatch({*id, releves});
  // Flushed to the disk, so that a later merge never deletes the only copy of
  // these readings for a file that a power cut would then leave empty.
  Status written = fs->writeFile(platform::joinPath(dir, batchFileName(*id)), encoded, 0600,
                                 /*durable=*/true);
  if (!written.ok()) return written;
  collapseLocked();
  return Status();
}

void Queue::collapseLocked() {
  std::vector<std::string> names = batchNames();
  if (names.size() < 2) return;
  std::unordered_map<std::string, Releve> latest;
  std::vector<std::string> order;
  std::vector<std::string> consumed;
  for (const std::string& name : names) {
    Result<std::optional<std::string>> content = fs->readFile(platform::joinPath(dir, name));
    if (!content || !content->has_value()) continue;
    // Recorded before decoding, so a file that was read but does not decode is also deleted once
    // the merge is written.
    consumed.push_back(name);
    syncBatch batch;
    if (!decodeBatch(**content, &batch).ok()) continue;
    for (Releve& r : batch.Releves) {
      std::string key = readingKey(r);
      // try_emplace keeps a key's first position while later readings overwrite its value: files A
      // {toner|S1|K} then B {toner|S1|K, compteur|S1|} give two readings, the first holding B's
      // value.
      auto [slot, inserted] = latest.try_emplace(key);
      if (inserted) order.push_back(key);
      slot->second = std::move(r);
    }
  }
  if (order.empty()) return;
  Result<std::string> id = newBatchID();
  if (!id) return;
  syncBatch merged{*id, {}};
  merged.Releves.reserve(order.size());
  for (const std::string& key : order) merged.Releves.push_back(std::move(latest[key]));
  // The merged file and its directory entry reach the disk before any file
  // it replaces is deleted: a power cut in between leaves duplicates, never a loss.
  Status written = fs->writeFile(platform::joinPath(dir, batchFileName(*id)), encodeBatch(merged),
                                 0600, /*durable=*/true);
  if (!written.ok() || !fs->syncDir(dir).ok()) return;
  // The merged file is not in consumed, since the names were listed before it was written; removal
  // errors are ignored.
  for (const std::string& name : consumed) (void)fs->remove(platform::joinPath(dir, name));
}

Queue::FlushResult Queue::Flush(Client* client) {
  std::lock_guard<std::mutex> lock(mu);
  FlushResult result;
  std::vector<std::string> names = batchNames();
  for (size_t i = 0; i < names.size(); ++i) {
    std::string path = platform::joinPath(dir, names[i]);
    Result<std::optional<std::string>> content = fs->readFile(path);
    if (!content || !content->has_value()) continue;
    syncBatch batch;
    if (!decodeBatch(**content, &batch).ok()) {
      (void)fs->remove(path);
      continue;
    }
    Client::Answer answer = client->Sync(batch);
    if (answer.error.ok()) {
      (void)fs->remove(path);
      ++result.sent;
      continue;
    }
    // Counts this file and all after it: with five names and a failure at index 2, remaining is 3.
    int remaining = static_cast<int>(names.size() - i);
    if (answer.status == 401 || answer.status == 403) {
      return {result.sent, remaining,
              Status::Wrap("auth refusée (" + std::to_string(answer.status) + ") : ", answer.error)};
    }
    // Any other 4xx drops the batch and goes on with the next; any remaining failure stops here
    // and keeps the file.
    if (answer.status >= 400 && answer.status <= 499) {
      (void)fs->remove(path);
      continue;
    }
    return {result.sent, remaining, answer.error};
  }
  return result;
}
