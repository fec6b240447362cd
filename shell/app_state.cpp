#include "shell/app_state.h"

#include "shell/files.h"
#include "shell/platform.h"
#include "shell/ui_scale.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>

namespace {

// Reads blank-separated numbers from the text; the first value that can't be parsed is set to
// 0 and stops all further reading (later fields keep what they held).
class TokenReader {
 public:
  explicit TokenReader(std::istream& in) : in_(in) {}
  bool ok() const { return ok_; }
  void stop() { ok_ = false; }

  template <class T>
  void read(T& value) {
    if (!ok_) return;
    T v{};
    if (in_ >> v) {
      value = v;
    } else {
      value = T{};
      ok_ = false;
    }
  }
  void read(Rect& r) {
    read(r.x);
    read(r.y);
    read(r.w);
    read(r.h);
  }

 private:
  std::istream& in_;
  bool ok_ = true;
};

int parse_version(const std::string& line) {
  const char* p = line.c_str();
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  if (end == p || v < INT_MIN || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

// A value that is not finite would be written as "inf" or "nan", which the reader can't parse:
// everything after it would be lost. Such a value is written as `fallback` instead.
template <class T>
T finite_or(T value, T fallback) {
  return std::isfinite(value) ? value : fallback;
}

void write_rect(std::ostream& out, const Rect& r) {
  out << finite_or(r.x, -1.0f) << ' ' << finite_or(r.y, -1.0f) << ' ' << finite_or(r.w, -1.0f) << ' '
      << finite_or(r.h, -1.0f) << '\n';
}

}  // namespace

void scale_if_positive(float factor, float& value) {
  if (!(value > 0)) return;
  // A huge stored size times the factor must stay a number the file can hold.
  const float scaled = value * factor;
  value = std::isfinite(scaled) ? scaled : std::numeric_limits<float>::max();
}

bool AppState::load() {
  const std::string path = exe_dir() + "app_state.txt";
  std::string text, reason;
  switch (read_whole_file(path, text, &reason)) {
    case FileRead::ok:
      return load_from_text(text);
    case FileRead::missing:
      return false;
    case FileRead::unreadable:
      break;
  }
  // Never mistaken for a first start: the next save would replace the user's layout.
  const std::string aside = keep_aside(path);
  keep_unreadable_file = aside.empty();
  std::fprintf(stderr, "[AppState] Cannot read %s (%s); %s\n", path.c_str(), reason.c_str(),
               aside.empty() ? "it is left in place and will not be overwritten" : ("kept as " + aside).c_str());
  return false;
}

bool AppState::load_from_text(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::string line;
  std::getline(in, line);
  const int version = parse_version(line);
  if (version >= 1 && version <= 10) {
    std::getline(in, line);
    std::getline(in, line);
  }

  TokenReader r(in);
  r.read(chart_span);
  r.read(ob_width);
  r.read(price_pane_ratio);
  r.read(volume_pane_ratio);
  int32_t new_view = 0;
  r.read(new_view);
  view = new_view;  // 0 when it could not be read
  if (r.ok()) {
    std::getline(in, line);  // rest of the view line
    std::getline(in, selected_strategy);
  }
  uint64_t count = 0;
  r.read(count);
  // Every entry costs at least eight characters of text ("0 0 0 0\n"): a larger count is
  // corrupt. It is read as no entries and stops the reading, instead of allocating it.
  if (count > text.size() / 8) {
    count = 0;
    r.stop();
  }
  extra_rects.assign(static_cast<size_t>(count), {0, 0, 0, 0});
  for (auto& e : extra_rects)
    for (float& f : e) r.read(f);
  r.read(settings_rect);
  r.read(desk_rect);
  r.read(desk_history_height);
  r.read(chart_rect);
  r.read(assets_rect);
  r.read(orders_rect);
  r.read(signals_rect);
  r.read(prism_settings_rect);
  if (version > 12) r.read(spare_rect);
  r.read(active_account);
  if (version > 11)
    r.read(saved_scale);
  else
    saved_scale = 1.0f;
  if (chart_span < 0) chart_span = 0;
  return true;
}

std::string AppState::to_text(float scale) const {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << kAppStateVersion << '\n';
  out << finite_or(chart_span, 0.0) << '\n' << finite_or(ob_width, -1.0f) << '\n'
      << finite_or(price_pane_ratio, 0.75f) << '\n' << finite_or(volume_pane_ratio, 0.25f) << '\n';
  out << view << '\n';
  out << selected_strategy.substr(0, selected_strategy.find('\n')) << '\n';  // one line, whatever it holds
  out << extra_rects.size() << '\n';
  for (const auto& e : extra_rects)
    out << finite_or(e[0], 0.0f) << ' ' << finite_or(e[1], 0.0f) << ' ' << finite_or(e[2], 0.0f) << ' '
        << finite_or(e[3], 0.0f) << '\n';
  write_rect(out, settings_rect);
  write_rect(out, desk_rect);
  out << finite_or(desk_history_height, 120.0f) << '\n';
  for (const Rect* rect : {&chart_rect, &assets_rect, &orders_rect, &signals_rect, &prism_settings_rect, &spare_rect})
    write_rect(out, *rect);
  out << active_account << ' ' << finite_or(scale, 1.0f) << '\n';
  return out.str();
}

void AppState::save() const {
  if (keep_unreadable_file) return;  // reported once by load()
  write_file_atomic(exe_dir() + "app_state.txt", to_text(ui_scale));
}

void AppState::rescale(float new_scale) {
  const float old = saved_scale;
  if (old <= 0.01f || std::abs(old - new_scale) < 0.001f) return;
  const float factor = new_scale / old;
  scale_if_positive(factor, ob_width);
  for (auto& e : extra_rects)
    for (float& f : e) scale_if_positive(factor, f);
  auto scale_rect = [&](Rect& r) {
    scale_if_positive(factor, r.x);
    scale_if_positive(factor, r.y);
    scale_if_positive(factor, r.w);
    scale_if_positive(factor, r.h);
  };
  scale_rect(settings_rect);
  scale_rect(desk_rect);
  scale_if_positive(factor, desk_history_height);
  for (Rect* rect : {&chart_rect, &assets_rect, &orders_rect, &signals_rect, &prism_settings_rect, &spare_rect})
    scale_rect(*rect);
  saved_scale = new_scale;
}
