// The empty asset table of development builds, which load the client from the development server.
#include "embed/asset_table.h"

namespace kv::embed {

const AssetTable& embedded_assets()
{
    static const AssetTable table { nullptr, 0, nullptr, 0, nullptr, 0 };
    return table;
}

} // namespace kv::embed
