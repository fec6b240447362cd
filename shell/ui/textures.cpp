/*
 * Turns encoded images from memory, a file or the resource pack into OpenGL textures; each path
 * ends in texture_from_memory, which decodes through decode_rgba and uploads the pixels, and
 * delete_texture releases them.
 */
#include "shell/ui/textures.h"

#include <GL/glew.h>
#include <climits>
#include <stb_image.h>

#include "shell/files.h"
#include "shell/resource_pack.h"

std::vector<uint8_t> decode_rgba(const uint8_t* data, size_t length, int32_t& width, int32_t& height) {
  // stb_image takes an int length, so longer data is refused rather than truncated.
  if (!data || length == 0 || length > INT_MAX) return {};
  int w = 0, h = 0, channels = 0;
  // Requesting 4 channels gives RGBA whatever the source holds, so the buffer is w x h x 4 bytes:
  // 1024 for a 16 x 16 image.
  stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(length), &w, &h, &channels, 4);
  if (!pixels) return {};
  std::vector<uint8_t> rgba(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  stbi_image_free(pixels);
  width = w;
  height = h;
  return rgba;
}

bool texture_from_memory(const uint8_t* data, size_t length, uint32_t& id, int32_t& width, int32_t& height) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgba = decode_rgba(data, length, w, h);
  if (rgba.empty()) return false;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  id = tex;
  width = w;
  height = h;
  return true;
}

bool texture_from_file(const std::string& path, uint32_t& id, int32_t& width, int32_t& height) {
  std::string bytes;
  if (!read_file(path, bytes)) return false;
  return texture_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), id, width, height);
}

void load_texture_from_pack(const std::string& name, uint32_t& id, int32_t& width, int32_t& height) {
  size_t size = 0;
  const uint8_t* data = ResourcePack::instance().get(name, size);
  if (data) texture_from_memory(data, size, id, width, height);
}

void delete_texture(uint32_t& id) {
  // 0 means no texture, and the id is zeroed after deletion, so a second call does nothing.
  if (id == 0) return;
  GLuint tex = id;
  glDeleteTextures(1, &tex);
  id = 0;
}
