// The client's own media transfers: they send the session the client holds.

#include "client/pelch_client.h"
#include "core/media_cache.h"
#include "net/file_transfer.h"

namespace pelch {

std::optional<QString> PelchClient::_download_attachment_sync(const QString& att_id) {
    return net::download_attachment(att_id, avatar_dir(), session_token);
}

}  // namespace pelch
