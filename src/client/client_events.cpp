#include "client/pelch_client.h"

namespace pelch {

void PelchClient::_on_ready(const QJsonObject&) {}
void PelchClient::_on_message(const QJsonObject&) {}
void PelchClient::_on_message_delete(const QJsonObject&) {}
void PelchClient::_on_message_react(const QJsonObject&) {}
void PelchClient::_on_message_unreact(const QJsonObject&) {}
void PelchClient::_on_typing_start(const QJsonObject&) {}
void PelchClient::_on_typing_stop(const QJsonObject&) {}
MessageRecord PelchClient::convert_message(const QJsonObject&, const QString&) { return {}; }
std::optional<QPair<QString, QString>> PelchClient::get_reply_preview(const QString&) { return std::nullopt; }
void PelchClient::update_typing_indicator() {}
void PelchClient::_notify_ping(const QString&) {}

}  // namespace pelch
