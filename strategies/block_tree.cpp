#include "strategies/block_tree.h"

#include <algorithm>
#include <cstring>

namespace G = BlockGeometry;

const char* block_kind_name(int32_t kind) {
  switch (kind) {
    case kBlockIf: return "IF";
    case kBlockSignal: return "SIGNAL";
    case kBlockWait: return "WAIT";
    case kBlockCmd: return "CMD";
    case kBlockVar: return "VAR";
    default: return "?";
  }
}

std::array<float, 4> block_kind_colour(int32_t kind) {
  switch (kind) {
    case kBlockIf: return {0.78f, 0.31f, 0.75f, 1.0f};
    case kBlockSignal: return {0.29f, 0.56f, 0.85f, 1.0f};
    case kBlockWait: return {0.91f, 0.63f, 0.13f, 1.0f};
    case kBlockCmd: return {0.18f, 0.80f, 0.44f, 1.0f};
    case kBlockVar: return {0.4235f, 0.2157f, 0.8745f, 1.0f};
    default: return {1.0f, 1.0f, 1.0f, 1.0f};
  }
}

float block_height(const AlgoBlock& block) {
  if (block.type == kBlockSignal) return G::kSignalHeight;
  if (block.type != kBlockIf) return G::kRowHeight;
  float h = G::kRowHeight;
  for (const AlgoBlock& child : block.children) h += block_height(child);
  return h + G::kIfTail;
}

AlgoBlock new_block(int32_t kind, const AlgoWindow& window) {
  // The record's defaults are the palette's: zero, false or empty except ORDER PRICE for p2 and
  // the level base, a count of 1 and the target "SELF".
  AlgoBlock b{};
  b.type = kind;
  if (kind == kBlockSignal) b.s_t = 1;
  if (kind == kBlockVar)
    for (const AlgoVar& v : window.vars)
      if (v.name[0] != '\0') {  // an unnamed variable is no target
        b.c_s.assign(v.name, strnlen(v.name, sizeof(v.name)));
        break;
      }
  return b;
}

std::optional<BlockPath> drop_position(const std::vector<AlgoBlock>& blocks, std::array<float, 2> origin,
                                       std::array<float, 2> mouse, float top, float width, int depth, float scale) {
  const float slack = G::kHitSlack * scale;
  const float left = origin[0] + (G::kIndent * static_cast<float>(depth) + G::kSideMargin) * scale - slack;
  const float right = origin[0] + width - G::kSideMargin * scale + slack;
  float y = top;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const AlgoBlock& b = blocks[i];
    const float h = block_height(b) * scale;
    const float block_top = origin[1] + y;
    const bool hit = mouse[0] >= left && mouse[0] <= right && mouse[1] >= block_top - slack &&
                     mouse[1] <= block_top + h + slack;
    if (hit) {
      const int32_t index = static_cast<int32_t>(i);
      if (b.type != kBlockIf) {
        const bool upper = mouse[1] < block_top + h / 2;
        return BlockPath{upper ? index : index + 1};
      }
      const float row = G::kRowHeight * scale;
      if (mouse[1] < block_top + row) {
        if (mouse[1] < block_top + row / 2) return BlockPath{index};
        return BlockPath{index, 0};
      }
      BlockPath path{index};
      std::optional<BlockPath> inner =
          drop_position(b.children, origin, mouse, y + row, width, depth + 1, scale);
      if (inner) path.insert(path.end(), inner->begin(), inner->end());
      else path.push_back(-1);
      return path;
    }
    y += h;
  }
  if (depth == 0) return BlockPath{static_cast<int32_t>(blocks.size())};
  return std::nullopt;
}

namespace {

// The list that holds the last element of `path` (all but the last index followed), or null.
std::vector<AlgoBlock>* parent_list(std::vector<AlgoBlock>& blocks, const BlockPath& path) {
  if (path.empty()) return nullptr;
  std::vector<AlgoBlock>* list = &blocks;
  for (size_t level = 0; level + 1 < path.size(); ++level) {
    const int32_t i = path[level];
    if (i < 0 || static_cast<size_t>(i) >= list->size()) return nullptr;
    list = &(*list)[static_cast<size_t>(i)].children;
  }
  return list;
}

// Levels below the block: 0 for a block without children.
int nesting_below(const AlgoBlock& block) {
  int below = 0;
  for (const AlgoBlock& child : block.children) below = std::max(below, 1 + nesting_below(child));
  return below;
}

}  // namespace

bool insert_block_at(std::vector<AlgoBlock>& blocks, const BlockPath& path, AlgoBlock block) {
  // The strategies file refuses deeper chains; a block placed deeper would be lost on reload.
  if (path.size() > static_cast<size_t>(kMaxBlockDepth) + 1 ||
      static_cast<int>(path.size()) - 1 + nesting_below(block) > kMaxBlockDepth)
    return false;
  std::vector<AlgoBlock>* list = parent_list(blocks, path);
  if (!list) return false;
  const int32_t at = path.back();
  if (at < 0 || static_cast<size_t>(at) >= list->size()) list->push_back(std::move(block));
  else list->insert(list->begin() + at, std::move(block));
  return true;
}

AlgoBlock* block_at_path(std::vector<AlgoBlock>& blocks, const BlockPath& path) {
  std::vector<AlgoBlock>* list = parent_list(blocks, path);
  if (!list) return nullptr;
  const int32_t at = path.back();
  if (at < 0 || static_cast<size_t>(at) >= list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(at)];
}

bool erase_block_at_path(std::vector<AlgoBlock>& blocks, const BlockPath& path) {
  if (!block_at_path(blocks, path)) return false;
  std::vector<AlgoBlock>* list = parent_list(blocks, path);
  list->erase(list->begin() + path.back());
  return true;
}

bool move_block(std::vector<AlgoBlock>& blocks, const BlockPath& source, const BlockPath& target) {
  if (source.empty() || target.empty()) return false;
  if (target.size() >= source.size() && std::equal(source.begin(), source.end(), target.begin())) return false;
  AlgoBlock* found = block_at_path(blocks, source);
  if (!found) return false;
  AlgoBlock copy = *found;
  BlockPath adjusted = target;
  // Same parent list, source before target: removing the source shifts the target up by one.
  const size_t level = source.size() - 1;
  if (adjusted.size() > level && std::equal(source.begin(), source.begin() + static_cast<long>(level), adjusted.begin()) &&
      source[level] < adjusted[level])
    --adjusted[level];
  // The adjusted path must still lead to a list once the source is gone; check before erasing.
  std::vector<AlgoBlock> trial = blocks;
  erase_block_at_path(trial, source);
  if (!insert_block_at(trial, adjusted, std::move(copy))) return false;
  blocks = std::move(trial);
  return true;
}
