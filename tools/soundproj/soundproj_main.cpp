// dov-soundproj [--host] DESCRIPTION OUTDIR: the sound data a description
// names, as the files of the cartridge's sound folder: "proj", "pool",
// "sdir", "sbank", "s_NAME" for each song and "strm" (when streams are
// described). --host writes the host order the game sees after reading them.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "sound_text.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: dov-soundproj [--host] DESCRIPTION OUTDIR\n");
  return 2;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::fprintf(stderr, "dov-soundproj: cannot write %s\n", path.c_str());
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace soundproj;
  Order order = Order::cart;
  std::string description, outdir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host")
      order = Order::host;
    else if (description.empty())
      description = a;
    else if (outdir.empty())
      outdir = a;
    else
      return usage();
  }
  if (outdir.empty()) return usage();
  std::ifstream in(description);
  if (!in) {
    std::fprintf(stderr, "dov-soundproj: cannot read %s\n", description.c_str());
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Description d;
  std::string error;
  if (!parse_description(text, &d, &error)) {
    std::fprintf(stderr, "dov-soundproj: %s: %s\n", description.c_str(), error.c_str());
    return 1;
  }
  const SampleSet samples = write_samples(d.samples, order);
  bool ok = write_file(outdir + "/proj", write_project(d.project, order)) &&
            write_file(outdir + "/pool", write_pool(d.pool, order)) && write_file(outdir + "/sdir", samples.directory) &&
            write_file(outdir + "/sbank", samples.bank);
  for (const auto& [name, song] : d.songs) ok = ok && write_file(outdir + "/s_" + name, write_song(song, order));
  if (!d.streams.empty()) ok = ok && write_file(outdir + "/strm", write_stream_table(d.streams, order));
  return ok ? 0 : 1;
}
