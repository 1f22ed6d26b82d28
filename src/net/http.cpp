#include "net/http.h"

namespace pelch::net {

QByteArray HttpResponse::header(const QByteArray&) const { return {}; }
HttpResponse http_exchange(const HttpRequest&) { throw HttpError("not implemented"); }

}  // namespace pelch::net
