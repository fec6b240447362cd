#pragma once
// The block chain as a tree addressed by index paths: names, colours and heights of the kinds,
// new blocks, where a drop lands, and moving and erasing blocks. Lengths are in UI-scale units;
// callers multiply by the UI scale.
#include "strategies/algo_window.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One index per level, from the top-level list down through IF children. A last index of -1 in
// a drop position means: append to that IF's children.
using BlockPath = std::vector<int32_t>;

namespace BlockGeometry {
inline constexpr float kRowHeight = 28.0f;
inline constexpr float kIndent = 24.0f;
inline constexpr float kTopMargin = 6.0f;     // first block below the canvas top; also the gap after the last
inline constexpr float kSideMargin = 8.0f;    // hit region inset from the canvas edges
inline constexpr float kHitSlack = 2.0f;
inline constexpr float kSignalHeight = 84.0f;  // three rows
inline constexpr float kIfTail = 14.0f;        // below an IF's last child
}  // namespace BlockGeometry

// "IF", "SIGNAL", "WAIT", "CMD", "VAR"; any other kind "?".
const char* block_kind_name(int32_t kind);
// RGB of the kind (alpha 1); white for an unknown kind.
std::array<float, 4> block_kind_colour(int32_t kind);

// Height in units: SIGNAL three rows, IF its row plus its children plus a tail, others one row.
float block_height(const AlgoBlock& block);

// A block as the palette drops it; a VAR block targets the first named variable ("SELF" when none).
AlgoBlock new_block(int32_t kind, const AlgoWindow& window);

// Where a drop at `mouse` lands in `blocks` drawn from `origin` (screen position of the canvas
// content), the first block's top at `top`, width `width`, nesting `depth`, lengths times
// `scale`. Empty when nothing was hit below the top level.
std::optional<BlockPath> drop_position(const std::vector<AlgoBlock>& blocks, std::array<float, 2> origin,
                                       std::array<float, 2> mouse, float top, float width, int depth, float scale);

// Inserts `block` at `path`; a last index that is negative or past the end appends. False when
// the path does not lead to a list or a block would sit deeper than kMaxBlockDepth.
bool insert_block_at(std::vector<AlgoBlock>& blocks, const BlockPath& path, AlgoBlock block);

// The block `path` names, or null when the path does not fit the tree.
AlgoBlock* block_at_path(std::vector<AlgoBlock>& blocks, const BlockPath& path);

// Erases the block the path names; false (nothing erased) for a path that does not fit.
bool erase_block_at_path(std::vector<AlgoBlock>& blocks, const BlockPath& path);

// Moves the block at `source` to the drop position `target`. Nothing moves onto the block itself
// or into its own children, or when a path does not fit. True when the chain changed.
bool move_block(std::vector<AlgoBlock>& blocks, const BlockPath& source, const BlockPath& target);
