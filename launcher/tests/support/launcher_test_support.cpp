/*
 * Gives the launcher tests their temporary folders, files of a chosen size and environment
 * changes. Failures in write_sparse_file are reported as test failures, while a temporary folder
 * that cannot be made ends the process.
 */
#include "launcher_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

const std::vector<uint8_t> kZ64Magic = {0x80, 0x37, 0x12, 0x40};

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "launcher-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  char* made = mkdtemp(pattern.data());
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores the owner's rights on the top folder, which a test may have taken away. The
  // error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_sparse_file(const std::string& path, uint64_t size, const std::vector<uint8_t>& head) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  // A head longer than the file is cut to fit.
  size_t n = head.size() < size ? head.size() : size_t(size);
  ASSERT_EQ(std::fwrite(head.data(), 1, n, f), n);
  std::fclose(f);
  // Done after fclose has flushed the head. The rest reads as zeros: size 10 gives 4 magic bytes
  // and 6 zeros.
  ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
}

void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void set_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}
