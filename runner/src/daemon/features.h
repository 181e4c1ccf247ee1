#pragma once
// What this build of the bridge can do, in one place. The claim body and the version string tell
// the service what work it may hand out here, so each is switched on by the change that builds
// the feature, never before: work advertised but not built would only be refused.
namespace kv::bridge {

struct BuildFeatures {
    bool ollama = true;      // local models answer turns ("ollama" on the turn claim)
    bool previews = true;    // preview turns ("preview" on the claim, "+preview" in the version)
    bool workspaces = true;  // workspace jobs ("+workspace" in the version)
};

inline constexpr BuildFeatures kBuildFeatures{};

} // namespace kv::bridge
