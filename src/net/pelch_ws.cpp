#include "net/pelch_ws.h"

namespace pelch {

class PelchWS::Impl {};
PelchWS::PelchWS(QString, QString, Handlers, std::function<void(bool)>, std::function<void(const QString&)>) {}
PelchWS::~PelchWS() = default;
void PelchWS::start() {}
void PelchWS::stop() {}
void PelchWS::send(const json::Object&) {}

}  // namespace pelch
