/*
 * Builds the file volumes of a cartridge image from a text manifest. cart_parse_manifest turns the
 * text into volumes whose files already hold their bytes. cart_place_volumes then takes one volume
 * at a time: insert grows a name tree, VolumeWriter flattens it into directory nodes, store_file
 * packs the contents, and the nodes are filled in once the offsets are known. Finished volumes go
 * into the ROM through rom_place, the volume table last. A failure returns false with a message in
 * error, and output made up to then is left as it is.
 */
#include "cart_builder.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

void put_be32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v >> 24);
  out[at + 1] = uint8_t(v >> 16);
  out[at + 2] = uint8_t(v >> 8);
  out[at + 3] = uint8_t(v);
}

// Children keep the order of insertion, which becomes the order in the directory. The root is a
// nameless holder and gets no node of its own.
struct TreeNode {
  std::string name;
  int file = -1;  // index into the volume's files, -1 for a directory
  std::vector<std::unique_ptr<TreeNode>> children;
};

// Empty parts are kept for insert to refuse: "a//b" gives a, empty, b, and "a/" gives a and empty.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool insert(TreeNode* root, const CartFile& file, int index, std::string* error) {
  const std::vector<std::string> parts = split_path(file.path);
  TreeNode* at = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // emit copies the name into its node without a length check of its own, so the limit has to
    // hold here.
    if (part.empty() || part.size() > 16) {
      *error = "cart: path component '" + part + "' of '" + file.path + "' is empty or longer than 16 characters";
      return false;
    }
    const bool last = i + 1 == parts.size();
    TreeNode* found = nullptr;
    for (auto& c : at->children)
      if (c->name == part) found = c.get();
    // Files may share directories, but a name cannot be both file and directory or be given twice:
    // after a/b, the path a/c is accepted, while a and a second a/b are refused.
    if (found && (last || found->file >= 0)) {
      *error = "cart: '" + file.path + "' clashes with an earlier entry";
      return false;
    }
    if (!found) {
      at->children.push_back(std::make_unique<TreeNode>());
      found = at->children.back().get();
      found->name = part;
      if (last) found->file = index;
    }
    at = found;
  }
  return true;
}

uint32_t subtree_nodes(const TreeNode& n) {
  uint32_t count = 1;
  for (auto& c : n.children) count += subtree_nodes(*c);
  return count;
}

struct Stored {
  std::vector<uint8_t> bytes;
  uint32_t stored_field;
  uint8_t flags;
};

bool store_file(const CartFile& f, Stored* out, std::string* error) {
  out->flags = 0;
  if (f.store == CartStore::zlib) {
    // zlib needs room for the worst case beforehand; len goes in as that capacity and comes back
    // as the true size, to which the buffer is then cut.
    uLongf len = compressBound(uLong(f.data.size()));
    out->bytes.resize(len);
    if (compress2(out->bytes.data(), &len, f.data.data(), uLong(f.data.size()), 9) != Z_OK) {
      *error = "cart: zlib refused '" + f.path + "'";
      return false;
    }
    out->bytes.resize(len);
    out->stored_field = uint32_t(len);
  } else {
    out->bytes = f.data;
    // The field holds the compressed size for zlib, a marker for raw and the plain size for
    // raw_sized, which the flag sets apart.
    out->stored_field = f.store == CartStore::raw ? CART_STORED_RAW : uint32_t(f.data.size());
    if (f.store == CartStore::raw_sized) out->flags = CART_NODE_RAW_SIZED;
  }
  return true;
}

// The whole tree must be emitted before data_offset is set, since that depends on the final
// directory size. file_nodes links node order to the order of volume.files, by which stored is
// indexed.
struct VolumeWriter {
  const CartVolume& volume;
  std::vector<uint8_t> dir;   // directory bytes
  std::vector<uint8_t> data;  // file area, starting right after the directory
  uint32_t data_offset = 0;   // volume-relative offset of data[0]
  std::vector<std::pair<int, uint32_t>> file_nodes;  // file index, node index
  std::vector<Stored> stored;

  // Writes a node before its children, so a directory's subtree follows it in one unbroken run.
  // The size in bytes 14 and 15 counts the directory's own node too, so adding it to the node's
  // position gives the next sibling. File nodes keep zeros in their leading fields until
  // cart_place_volumes fills them.
  void emit(const TreeNode& n) {
    const size_t at = dir.size();
    dir.resize(at + CART_NODE_BYTES, 0);
    std::memcpy(&dir[at + 16], n.name.data(), n.name.size());
    if (n.file < 0) {
      dir[at + 12] = CART_NODE_DIR;
      const uint32_t bytes = subtree_nodes(n) * CART_NODE_BYTES;
      dir[at + 14] = uint8_t(bytes >> 8);
      dir[at + 15] = uint8_t(bytes);
      for (auto& c : n.children) emit(*c);
      return;
    }
    file_nodes.emplace_back(n.file, uint32_t(at / CART_NODE_BYTES));
  }
};

}  // namespace

bool cart_place_volumes(RomImage* rom, const std::vector<CartVolume>& volumes, CartLayout* layout,
                        std::string* error) {
  if (volumes.size() > CART_VOLUME_COUNT) {
    *error = "cart: at most two volumes";
    return false;
  }
  *layout = CartLayout{};
  std::vector<uint8_t> table(CART_VOLUME_COUNT * 32, 0);
  uint32_t volume_offset = 0;  // from the data base
  for (size_t v = 0; v < volumes.size(); ++v) {
    const CartVolume& vol = volumes[v];
    // The name field is 24 bytes, so 23 characters still leave a closing zero.
    if (vol.name.empty() || vol.name.size() > 23) {
      *error = "cart: volume name '" + vol.name + "' must have 1 to 23 characters";
      return false;
    }
    std::memcpy(&table[v * 32], vol.name.data(), vol.name.size());
    // no_directory changes just this flag; the directory is built and written either way.
    put_be32(table, v * 32 + 24, vol.no_directory ? 1u : 0u);
    put_be32(table, v * 32 + 28, volume_offset);

    TreeNode root;
    for (size_t i = 0; i < vol.files.size(); ++i)
      if (!insert(&root, vol.files[i], int(i), error)) return false;
    VolumeWriter w{vol};
    for (auto& c : root.children) w.emit(*c);
    // A nested directory is smaller than the top-level one around it, so checking the top level
    // covers it. emit has already cut the sizes to 16 bits, and an oversized tree has to be
    // refused before it is placed.
    for (auto& c : root.children)
      if (subtree_nodes(*c) * CART_NODE_BYTES > 0xFFFFu) {
        *error = "cart: directory '" + c->name + "' is too large for its 16-bit subtree size";
        return false;
      }
    // Header (8 bytes) padded to 16, then the directory, then the files.
    const uint32_t dir_offset = 16;
    w.data_offset = dir_offset + uint32_t(w.dir.size());
    w.stored.resize(vol.files.size());
    // Data follows directory order, which can differ from the manifest: a/x, b, a/y are laid out
    // as a/x, a/y, b.
    for (auto& [file, node] : w.file_nodes) {
      Stored& s = w.stored[size_t(file)];
      if (!store_file(vol.files[size_t(file)], &s, error)) return false;
      const uint32_t at = w.data_offset + uint32_t(w.data.size());
      w.data.insert(w.data.end(), s.bytes.begin(), s.bytes.end());
      // After a 5-byte file the next one starts 6 bytes on; neither the node nor the layout counts
      // the extra byte.
      if (w.data.size() & 1) w.data.push_back(0);  // the pad byte
      const size_t n = size_t(node) * CART_NODE_BYTES;
      put_be32(w.dir, n + 0, at);
      put_be32(w.dir, n + 4, uint32_t(vol.files[size_t(file)].data.size()));
      put_be32(w.dir, n + 8, s.stored_field);
      w.dir[n + 12] = s.flags;
    }
    std::vector<uint8_t> image(w.data_offset, 0);
    put_be32(image, 0, dir_offset);
    put_be32(image, 4, uint32_t(w.dir.size()) | 0x80000000u);
    std::memcpy(&image[dir_offset], w.dir.data(), w.dir.size());
    image.insert(image.end(), w.data.begin(), w.data.end());

    const uint32_t base_rom = CART_DATA_BASE_ROM + volume_offset;
    if (!rom_place(rom, base_rom, image.data(), image.size(), error)) return false;
    layout->volume_rom[v] = base_rom;
    layout->directory_rom[v] = base_rom + dir_offset;
    layout->node_count[v] = uint32_t(w.dir.size() / CART_NODE_BYTES);
    // The layout gives absolute ROM addresses, so the volume-relative offset is read back from the
    // node and the base added.
    for (auto& [file, node] : w.file_nodes) {
      const size_t n = size_t(node) * CART_NODE_BYTES;
      const uint32_t rel = uint32_t(w.dir[n]) << 24 | uint32_t(w.dir[n + 1]) << 16 | uint32_t(w.dir[n + 2]) << 8 | w.dir[n + 3];
      layout->files.push_back({vol.files[size_t(file)].path, base_rom + dir_offset + uint32_t(n), base_rom + rel,
                               uint32_t(w.stored[size_t(file)].bytes.size())});
    }
    // Rounds up to 16: an image of 0x123 bytes moves the next volume on by 0x130.
    volume_offset += (uint32_t(image.size()) + 15) & ~15u;
  }
  return rom_place(rom, CART_VOLUME_TABLE_ROM, table.data(), table.size(), error);
}

std::vector<uint8_t> cart_pattern_bytes(uint32_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < length; ++i) {
    // The generator advances during the repeats too, so the noise at a position depends on the
    // seed and not on the length. Bytes 0 to 63 are 0, 64 to 191 noise, 192 to 255 are 3.
    x = x * 1103515245u + 12345u;
    // Runs of repeats mixed with noise, so zlib has something to do.
    out[i] = (i / 64) % 3 == 0 ? uint8_t(i / 64) : uint8_t(x >> 16);
  }
  return out;
}

namespace {

bool parse_contents(const std::string& contents, std::vector<uint8_t>* out, std::string* error) {
  if (contents.rfind("text:", 0) == 0) {
    out->assign(contents.begin() + 5, contents.end());
    return true;
  }
  if (contents.rfind("hex:", 0) == 0) {
    const std::string hex = contents.substr(4);
    if (hex.size() % 2) {
      *error = "cart: odd number of hex digits in '" + contents + "'";
      return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = hex.substr(i, 2);
      const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
      // strtoul stops at the first character that is no hex digit, so "4g" leaves end on the g.
      if (*end) {
        *error = "cart: bad hex '" + pair + "'";
        return false;
      }
      out->push_back(uint8_t(b));
    }
    return true;
  }
  unsigned long length = 0, seed = 0;
  char tail = 0;
  // The trailing %c detects leftovers: pattern:100:7 fills two fields, pattern:100:7x three. A
  // length over 16 MiB is also turned away and ends in the error at the bottom.
  if (std::sscanf(contents.c_str(), "pattern:%lu:%lu%c", &length, &seed, &tail) == 2 && length <= (16u << 20)) {
    *out = cart_pattern_bytes(uint32_t(length), uint32_t(seed));
    return true;
  }
  if (contents.rfind("from:", 0) == 0) {
    // The bytes of a file another build step wrote (sound data, pictures).
    std::ifstream in(contents.substr(5), std::ios::binary);
    if (!in) {
      *error = "cart: cannot read '" + contents.substr(5) + "'";
      return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }
  *error = "cart: unknown contents '" + contents + "' (text:, hex:, pattern:LENGTH:SEED or from:PATH)";
  return false;
}

}  // namespace

bool cart_parse_manifest(const std::string& text, std::vector<CartVolume>* volumes, std::string* error) {
  volumes->clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string verb;
    // A # starts a comment just at the first word of a line; further on it is part of the
    // contents.
    if (!(words >> verb) || verb[0] == '#') continue;
    const std::string where = "cart: line " + std::to_string(number) + ": ";
    if (verb == "volume") {
      CartVolume v;
      std::string flag;
      words >> v.name >> flag;
      if (v.name.empty() || (!flag.empty() && flag != "nodir")) {
        *error = where + "expected 'volume NAME [nodir]'";
        return false;
      }
      v.no_directory = flag == "nodir";
      volumes->push_back(v);
    } else if (verb == "file") {
      CartFile f;
      std::string store, contents;
      words >> f.path >> store;
      // Takes the rest of the line, so contents may hold spaces; those in front are dropped.
      std::getline(words >> std::ws, contents);
      // Must come before the push through volumes->back() below, which needs a volume to exist.
      if (volumes->empty() || f.path.empty() || contents.empty()) {
        *error = where + "expected 'file PATH raw|sized|zlib CONTENTS' after a volume";
        return false;
      }
      if (store == "raw") f.store = CartStore::raw;
      else if (store == "sized") f.store = CartStore::raw_sized;
      else if (store == "zlib") f.store = CartStore::zlib;
      else {
        *error = where + "unknown storage '" + store + "'";
        return false;
      }
      std::string why;
      if (!parse_contents(contents, &f.data, &why)) {
        *error = where + why;
        return false;
      }
      volumes->back().files.push_back(std::move(f));
    } else {
      *error = where + "unknown word '" + verb + "'";
      return false;
    }
  }
  return true;
}
