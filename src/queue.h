#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "client.h"
#include "platform/fs.h"
#include "releve.h"

// The spool of batch files in one directory. Enqueue and Flush hold the mutex
// for their whole run; Count takes no lock.
class Queue {
 public:
  struct FlushResult {
    int sent = 0;
    int remaining = 0;
    Status error;
  };

  Status Enqueue(const std::vector<Releve>& releves);
  FlushResult Flush(Client* client);
  int Count();

 private:
  friend Result<std::unique_ptr<Queue>> NewQueue(const std::string& dir, platform::FileSystem* fs);
  Queue(std::string dir, platform::FileSystem* fs) : dir(std::move(dir)), fs(fs) {}

  std::vector<std::string> batchNames();
  void collapseLocked();

  std::string dir;
  platform::FileSystem* fs;
  std::mutex mu;
};

// Creates `dir` and its parents (0700) and gives the spool over it.
Result<std::unique_ptr<Queue>> NewQueue(const std::string& dir,
                                        platform::FileSystem* fs = platform::FileSystem::Default());

// 16 lower-case hexadecimal digits from 8 secure random bytes.
Result<std::string> newBatchID();
