/*
 * Binds the table-independent lookup of serve_from to the pages compiled into the launcher.
 */
#include "content/content.h"

#include "content/asset_table.h"
#include "content/serving.h"

namespace cinderhold::content {

std::optional<shell::ContentResponse> serve(std::string_view path) {
  return serve_from(embedded_assets(), path);
}

}  // namespace cinderhold::content
