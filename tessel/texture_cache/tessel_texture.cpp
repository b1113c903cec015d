/*
 * Destroys a texture, freeing its byte copy before its GPU objects.
 */
#include "tessel_texture.h"

namespace Tessel {

Texture::~Texture() {
  std::vector<uint8_t>().swap(bytesTMEM);
  tmem.reset();
  texture.reset();
}

}  // namespace Tessel
