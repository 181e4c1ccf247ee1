#pragma once
// Pushes and fetches of a workspace. With the machine's own credentials they run in the
// checkout against "origin". With a lent token they run in a scratch bare repository that shares
// the checkout's objects, against the repository's GitHub URL with fixed safe options, so no
// setting, hook or helper the checkout's configuration holds ever meets the borrowed token.
#include "workspace/op_context.h"
#include "workspace/repo_rules.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::bridge::ws {

// The safe options of every call in a scratch repository.
std::vector<std::string> scratch_options();

// Pushes `refspecs`; `slug` is the workspace's repository when it is a GitHub slug.
void push_refspecs(const OpContext& ctx, const std::optional<Slug>& slug, const std::vector<std::string>& refspecs);

// Fetches `ref` and gives the commit it names; `known` (a commit id the checkout has) spares
// history that is there already.
std::string fetch_ref(const OpContext& ctx, const std::optional<Slug>& slug, const std::string& ref,
                      const std::optional<std::string>& known);

// The workspace's slug from `repo` when a lent token needs one ("Only GitHub …" otherwise).
Slug require_slug(const OpContext& ctx, const std::optional<Slug>& slug);

} // namespace kv::bridge::ws
