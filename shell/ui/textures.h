#pragma once
// PNG images decoded with stb_image and uploaded as OpenGL textures (needs a current GL context).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Texture {
  uint32_t id = 0;  // 0 = none
  int32_t width = 0;
  int32_t height = 0;
};

// Decodes an image to 8-bit RGBA. Empty when it can't be decoded.
std::vector<uint8_t> decode_rgba(const uint8_t* data, size_t length, int32_t& width, int32_t& height);

// Decodes an image held in memory and uploads it as a 2-D RGBA texture (linear filtering,
// clamped edges). On failure returns false and leaves id, width and height untouched.
bool texture_from_memory(const uint8_t* data, size_t length, uint32_t& id, int32_t& width, int32_t& height);
bool texture_from_file(const std::string& path, uint32_t& id, int32_t& width, int32_t& height);

// The pack's entry `name` as a texture. `id` stays as it was (0) when the entry is missing or
// not an image; width and height are written only by a successful load, so callers sharing
// one pair see the size of the last image that loaded.
void load_texture_from_pack(const std::string& name, uint32_t& id, int32_t& width, int32_t& height);

void delete_texture(uint32_t& id);
