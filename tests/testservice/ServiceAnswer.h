#pragma once

#include "support/net/HttpExchange.h"

#include <json/json.h>

#include <sstream>
#include <string>

namespace fv_test {

// An answer of the service: its status, its body, and the body as JSON (null when it is none).
struct ServiceAnswer {
    int status = 0;
    std::string body;
    Json::Value json;
};

// One request to an URL of the service.
inline ServiceAnswer askService(const std::string& method, const std::string& url, const std::string& body = "",
                                const HttpFields& headers = {})
{
    HttpReply reply = httpExchange(method, url, body, headers);
    ServiceAnswer answer{reply.status, std::move(reply.body), Json::Value()};
    std::istringstream text(answer.body);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &answer.json, &errors))
        answer.json = Json::Value();
    return answer;
}

} // namespace fv_test
