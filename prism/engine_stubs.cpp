// Temporary bodies so that dependants link while the engine is being filled in.
#include "prism/engine.h"

namespace Prism {

// Returns a default SymbolConfig whatever the params and overrides.
SymbolConfig resolve_config(const EngineParams&, const AssetConfig&) { return {}; }
// Returns the params exactly as given.
EngineParams sanitized(const EngineParams& params) { return params; }
// Neither indicator nor channel updates change any field.
void Indicators::update(int32_t, double, double, double, double, double) {}
void ChannelTracker::update(const Indicators&, const SymbolConfig&, double, double, double, double, int64_t) {}
int timeframe_index(int16_t) { return 0; }
void State::seed(int16_t, std::span<const CandleEvent>) {}
// Every candle yields a default PrismSignal, and the state is left untouched.
PrismSignal evaluate_timeframe(State&, int16_t, double, double, double, double, double, int64_t, const EngineParams&) {
  return {};
}
// Every signal matches every filter.
bool SignalFilter::matches(const PrismSignal&) const { return true; }
// The handle records the hub and id and is marked active.
SubscriptionHandle::SubscriptionHandle(ResultsHub* hub, uint64_t id) : hub_(hub), id_(id), active_(true) {}
// Move construction and assignment take nothing from the source, and release does nothing.
SubscriptionHandle::SubscriptionHandle(SubscriptionHandle&&) noexcept {}
SubscriptionHandle& SubscriptionHandle::operator=(SubscriptionHandle&&) noexcept { return *this; }
SubscriptionHandle::~SubscriptionHandle() = default;
void SubscriptionHandle::release() {}
void ResultsHub::publish(const PrismSignal&) {}
// Subscriptions hand back a default handle, and publishing records nothing, so latest always finds
// no signal and the subscriber count stays 0.
SubscriptionHandle ResultsHub::subscribe(SignalFilter, SignalCallback) { return {}; }
void ResultsHub::unsubscribe(uint64_t) {}
std::optional<PrismSignal> ResultsHub::latest(const std::string&) const { return {}; }
size_t ResultsHub::subscriber_count() const { return 0; }
// Every text hashes to 0.
uint32_t fnv1a32(std::string_view) { return 0; }
Engine::Engine(const EngineParams& params) : params_(params) {}
Engine::~Engine() = default;
std::unique_ptr<Engine> Engine::create(const EngineParams& params) { return std::make_unique<Engine>(params); }
void Engine::destroy(std::unique_ptr<Engine>) {}
// No worker threads start, so running() stays false and shard_count reports none.
void Engine::start() {}
void Engine::stop() {}
void Engine::add_symbol(const std::string&, const AssetConfig&) {}
void Engine::remove_symbol(const std::string&) {}
void Engine::seed_history(const std::string&, int16_t, std::span<const CandleEvent>) {}
// Candles are accepted and discarded; every query below returns an empty or default value.
void Engine::push(const CandleEvent&) {}
void Engine::set_params(const EngineParams&) {}
EngineParams Engine::params() const { return params_; }
void Engine::set_asset_config(const std::string&, const AssetConfig&) {}
void Engine::apply_asset_configs(const std::vector<std::pair<std::string, AssetConfig>>&) {}
SignalSnapshot Engine::get_signal(const std::string&) const { return {}; }
EngineStatus Engine::status() const { return {}; }
std::vector<std::string> Engine::symbols() const { return {}; }
std::optional<SymbolConfig> Engine::symbol_config(const std::string&) const { return {}; }
std::optional<int32_t> Engine::shard_count() const { return {}; }
int Engine::shard_of(std::string_view) const { return 0; }
// -1 on every thread, as no engine worker exists.
int Engine::current_worker() { return -1; }

}  // namespace Prism
