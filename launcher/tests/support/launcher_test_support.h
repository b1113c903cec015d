// Shared fixtures of the launcher tests: temporary folders and sparse files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A fresh folder removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file of `size` bytes (sparse beyond the head) starting with `head`.
void write_sparse_file(const std::string& path, uint64_t size, const std::vector<uint8_t>& head);
void write_text_file(const std::string& path, const std::string& text);
std::string read_text_file(const std::string& path);
void make_dirs(const std::string& path);
// Sets or, for null, unsets an environment variable.
void set_env(const char* name, const char* value);

extern const std::vector<uint8_t> kZ64Magic;
