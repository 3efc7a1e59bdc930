/*
 * Translates between the page's JSON and the transfer library's records for the upload and
 * download bridges. Settings, buckets and group ids refuse a wrong type with
 * CInvalidJsonBridgeParam naming the caller; settings and buckets do so by checking each member's
 * kind before JsonCpp converts any. Download file elements instead fall back to empty or 0, or are
 * dropped. Settings are applied to a copy and assigned back only once every member has gone
 * through. Outgoing records carry ids as decimal text and time-outs in whole seconds.
 */
#include "bridge/TransferJson.h"

#include "bridge/BridgeLog.h"
#include "bridge/InvalidJsonBridgeParam.h"
#include "shell/ExceptionText.h"
#include "shell/LogText.h"
#include "shell/StringConversion.h"

#include <charconv>
#include <cstdint>

namespace ferrovan {

namespace {

using fv_transfers::CTransferManagerBase;

// Shared by timeoutMs and configurationToJson, so seconds read in and seconds written out use the
// same factor.
constexpr std::uint32_t kMsPerSecond = 1000;

// Casts to JsonCpp's own UInt64 so the constructor chosen does not depend on which integer type
// std::uint64_t is.
Json::Value uint64Value(std::uint64_t value)
{
    return Json::Value(static_cast<Json::UInt64>(value));
}

// Seconds from the page to milliseconds; more seconds than 32 bits of milliseconds hold would
// wrap into a time-out of a few milliseconds.
std::uint32_t timeoutMs(const Json::Value& seconds, const char* key, const std::string& function)
{
    // Cannot throw on type here: applyBase has already run checkConfigurationJson, which refuses
    // anything but an unsigned 32-bit integer.
    const Json::UInt value = seconds.asUInt();
    // UINT32_MAX / 1000 is 4294967: 4294967 s gives 4294967000 ms, which fits, while 4294968 s
    // throws.
    if (value > UINT32_MAX / kMsPerSecond)
        throw CInvalidJsonBridgeParam(function, key);
    return value * kMsPerSecond;
}

struct ConfigurationMember {
    const char* key;
    MemberKind kind;
};

// The ten members checkConfigurationJson enforces; applyBase reads the first nine and the upload
// overload of configurationFromJson the last, so a new member needs both its row here and its
// reading there.
const ConfigurationMember kConfigurationMembers[] = {
    {"maxConcurrentTransfers", MemberKind::Count},
    {"minMultipartSize", MemberKind::Size},
    {"maxTransferRetries", MemberKind::Count},
    {"verifyUploads", MemberKind::Flag},
    {"preventSleep", MemberKind::Flag},
    {"throttleBytesPerSecond", MemberKind::Size},
    {"connectionTimeoutSec", MemberKind::Count},
    {"sendTimeoutSec", MemberKind::Count},
    {"recvTimeoutSec", MemberKind::Count},
    {"serverTransferProgressInterval", MemberKind::Count},
};

// Count demands a value that fits an unsigned 32-bit integer and Size one that fits 64 bits:
// 5000000000 passes as Size but is refused as Count.
bool hasKind(const Json::Value& value, MemberKind kind)
{
    switch (kind) {
    case MemberKind::Text: return value.isString();
    case MemberKind::Flag: return value.isBool();
    case MemberKind::Count: return value.isIntegral() && value.isUInt();
    case MemberKind::Size: return value.isIntegral() && value.isUInt64();
    }
    return false;
}

void applyBase(const Json::Value& json, CTransferManagerBase::Configuration& configuration, const std::string& function)
{
    // Checked before the first assignment, so the conversions below meet only their own kinds; the
    // one throw left is a time-out out of range.
    checkConfigurationJson(json, function);
    if (json.isMember("maxConcurrentTransfers"))
        configuration.maxConcurrentTransfers = json["maxConcurrentTransfers"].asUInt();
    if (json.isMember("minMultipartSize"))
        configuration.minMultipartSize = json["minMultipartSize"].asUInt64();
    if (json.isMember("maxTransferRetries"))
        configuration.maxTransferRetries = json["maxTransferRetries"].asUInt();
    if (json.isMember("verifyUploads"))
        configuration.verify = json["verifyUploads"].asBool();
    if (json.isMember("preventSleep"))
        configuration.preventSleep = json["preventSleep"].asBool();
    if (json.isMember("throttleBytesPerSecond"))
        configuration.throttleBytesPerSecond = json["throttleBytesPerSecond"].asUInt64();
    if (json.isMember("connectionTimeoutSec"))
        configuration.connectionTimeoutMs = timeoutMs(json["connectionTimeoutSec"], "connectionTimeoutSec", function);
    if (json.isMember("sendTimeoutSec"))
        configuration.sendTimeoutMs = timeoutMs(json["sendTimeoutSec"], "sendTimeoutSec", function);
    if (json.isMember("recvTimeoutSec"))
        configuration.receiveTimeoutMs = timeoutMs(json["recvTimeoutSec"], "recvTimeoutSec", function);
}

// The conversion of one member, or `fallback` when JsonCpp rejects the member's type.
template <class Value, class Convert>
Value memberOr(const Json::Value& element, const char* key, Convert convert, Value fallback)
{
    // A missing member arrives as null, which JsonCpp converts to empty text or 0 without
    // throwing; the fallback covers the types it throws on, such as an array or object.
    try {
        return convert(element.get(key, Json::Value()));
    } catch (const std::exception&) {
        return fallback;
    }
}

std::string asText(const Json::Value& value)
{
    return value.asString();
}

std::uint64_t asUInt64(const Json::Value& value)
{
    return value.asUInt64();
}

// "5" and "-3", nothing around the digits.
bool parseDecimalInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "5x" and "5 " fail; a value outside int's range sets an
    // error code and fails too. Leading zeros pass: "007" is 7.
    return !text.empty() && text[0] != '+' && result.ec == std::errc() && result.ptr == end;
}

} // namespace

void checkMemberKind(const Json::Value& request, const char* key, MemberKind kind, const std::string& function)
{
    // Only objects are checked: for null, an array or any other value this passes without looking.
    if (request.isObject() && request.isMember(key) && !hasKind(request[key], kind))
        throw CInvalidJsonBridgeParam(function, key);
}

void checkConfigurationJson(const Json::Value& json, const std::string& function)
{
    for (const ConfigurationMember& member : kConfigurationMembers)
        checkMemberKind(json, member.key, member.kind, function);
}

void configurationToJson(const CTransferManagerBase::Configuration& configuration, Json::Value& json)
{
    json["maxConcurrentTransfers"] = Json::UInt(configuration.maxConcurrentTransfers);
    json["minMultipartSize"] = uint64Value(configuration.minMultipartSize);
    json["maxTransferRetries"] = Json::UInt(configuration.maxTransferRetries);
    json["verifyUploads"] = configuration.verify;
    json["preventSleep"] = configuration.preventSleep;
    json["throttleBytesPerSecond"] = uint64Value(configuration.throttleBytesPerSecond);
    // Milliseconds become whole seconds by division: 1999 ms is shown as 1, and sent back becomes
    // 1000 ms.
    json["connectionTimeoutSec"] = Json::UInt(configuration.connectionTimeoutMs / kMsPerSecond);
    json["sendTimeoutSec"] = Json::UInt(configuration.sendTimeoutMs / kMsPerSecond);
    json["recvTimeoutSec"] = Json::UInt(configuration.receiveTimeoutMs / kMsPerSecond);
}

void configurationToJson(const fv_transfers::CUploadManager::Configuration& configuration, Json::Value& json)
{
    // Writes the base members through a reference to the base part, then adds the one upload
    // member.
    configurationToJson(static_cast<const CTransferManagerBase::Configuration&>(configuration), json);
    json["serverTransferProgressInterval"] = Json::UInt(configuration.serverTransferProgressInterval);
}

void configurationFromJson(const Json::Value& json, CTransferManagerBase::Configuration& configuration,
                           const std::string& function)
{
    // Working on a copy makes the update all or nothing: a throw from applyBase leaves
    // `configuration` as it was.
    CTransferManagerBase::Configuration changed = configuration;
    applyBase(json, changed, function);
    configuration = changed;
}

void configurationFromJson(const Json::Value& json, fv_transfers::CUploadManager::Configuration& configuration,
                           const std::string& function)
{
    fv_transfers::CUploadManager::Configuration changed = configuration;
    applyBase(json, changed, function);
    // Already kind-checked inside applyBase, whose table lists this member, so asUInt cannot throw
    // on it.
    if (json.isMember("serverTransferProgressInterval"))
        changed.serverTransferProgressInterval = json["serverTransferProgressInterval"].asUInt();
    configuration = changed;
}

void groupStateToJson(const CTransferManagerBase::GroupState& state, Json::Value& json)
{
    // Ids go to the page as decimal text, which groupIdFromParams accepts back.
    json["id"] = std::to_string(state.id);
    json["type"] = transferStateName(state.state);
    json["bucketId"] = state.bucketId;
    json["bucketType"] = state.bucketType;
    json["paused"] = state.paused;
    json["empty"] = state.empty;
    json["bytesTransferred"] = uint64Value(state.bytesTransferred);
    json["bytesTotal"] = uint64Value(state.bytesTotal);
    json["percentTransferred"] = static_cast<double>(state.percentTransferred);
    json["bytesTransferredPerSecond"] = uint64Value(state.bytesTransferredPerSecond);
    json["estimatedEta"] = uint64Value(state.estimatedEta);
    json["cancelled"] = state.cancelled;
}

void groupStateToJson(const fv_transfers::CUploadManager::GroupState& state, Json::Value& json)
{
    groupStateToJson(static_cast<const CTransferManagerBase::GroupState&>(state), json);
    json["marked"] = state.marked;
}

void fileStateToJson(const CTransferManagerBase::FileState& state, Json::Value& json)
{
    // Looked up once and written twice: as the file's "type" and inside the nested "state" object
    // beside the byte counts.
    const std::string name = CTransferManagerBase::fileStateText(state.state);
    json["id"] = std::to_string(state.id);
    json["bucketId"] = state.bucketId;
    json["fileId"] = state.fileId;
    json["type"] = name;
    Json::Value progress(Json::objectValue);
    progress["type"] = name;
    progress["bytesTransfered"] = uint64Value(state.bytesTransferred);
    progress["bytesTotal"] = uint64Value(state.bytesTotal);
    progress["percentTransferred"] = static_cast<double>(state.percentTransferred);
    json["state"] = progress;
}

Json::Value groupEventJson(const CTransferManagerBase::GroupState& state, const Json::Value& stateJson)
{
    // A fresh object: the caller's state JSON is copied under "state", with id, bucket and state
    // name beside it at the top level.
    Json::Value event(Json::objectValue);
    event["state"] = stateJson;
    event["id"] = std::to_string(state.id);
    event["bucketId"] = state.bucketId;
    event["type"] = transferStateName(state.state);
    return event;
}

bool downloadFileFromJson(const Json::Value& element, fv_transfers::FileDownloadDetails& file, std::string* error)
{
    try {
        // The id is read strictly: JsonCpp turns a number such as 42 into "42", but a type it
        // cannot turn into text drops the element before any other member is set.
        file.id = element.get("id", Json::Value()).asString();
    } catch (const std::exception&) {
        return false;
    }
    // Set before downloadDetails is read, so an element dropped there has these members filled
    // already.
    utf8ToWide(memberOr(element, "path", asText, std::string()), file.path);
    file.size = memberOr(element, "size", asUInt64, std::uint64_t(0));
    file.modified = memberOr(element, "modified", asUInt64, std::uint64_t(0));
    file.md5Digest = memberOr(element, "md5Digest", asText, std::string());
    try {
        const Json::Value details = element.get("downloadDetails", Json::Value());
        file.downloadDetails.url = details.get("url", Json::Value()).asString();
        file.downloadDetails.expires = details.get("expires", Json::Value()).asUInt64();
    } catch (const std::exception& e) {
        // The message goes to `error` when the caller gave one, otherwise to the bridge log, never
        // both.
        const std::string line = "Exception caught when trying to obtain download url from json: " + exceptionText(e);
        if (error)
            *error = line;
        else
            logBridgeError(line);
        return false;
    }
    return true;
}

GroupBucket groupBucketFromJson(const Json::Value& request, const std::string& function)
{
    // Kinds are checked first, so the conversions below cannot throw on type; absent members take
    // the defaults passed to get.
    checkMemberKind(request, "bucketType", MemberKind::Text, function);
    checkMemberKind(request, "token", MemberKind::Text, function);
    checkMemberKind(request, "tokenExpires", MemberKind::Size, function);
    // Checked by hand rather than with checkMemberKind because an empty text is refused as well as
    // a missing or non-text one.
    const Json::Value bucketId = request.get("bucketId", Json::Value());
    // A group of no bucket could never transfer a byte.
    if (!bucketId.isString() || bucketId.asString().empty())
        throw CInvalidJsonBridgeParam(function, "bucketId");
    GroupBucket bucket;
    bucket.bucketId = bucketId.asString();
    bucket.bucketType = request.get("bucketType", "").asString();
    bucket.token = request.get("token", "").asString();
    bucket.tokenExpires = request.get("tokenExpires", Json::Value()).asUInt64();
    return bucket;
}

std::string groupCreationLogLine(const std::string& kind, const GroupBucket& bucket)
{
    // Ids go through printableForLog; the token itself never appears, only "***" when there is one
    // and nothing when it is empty.
    return "Creating " + kind + " group. Bucket id: " + printableForLog(bucket.bucketId) +
           ", bucket type: " + printableForLog(bucket.bucketType) + ", token: " + (bucket.token.empty() ? "" : "***") +
           ", token expires: " + std::to_string(bucket.tokenExpires);
}

std::string transferStateName(std::int32_t groupState)
{
    return CTransferManagerBase::groupStateText(groupState);
}

int groupIdFromParams(const Json::Value& parameters, const std::string& function)
{
    const Json::Value id = parameters.get("groupId", Json::Value());
    // A JSON integer in int's range is taken as is; any other number falls through and is refused.
    if (id.isInt())
        return id.asInt();
    int value = 0;
    // Text is accepted only as plain decimal: "12" and "-3" pass, while "+12", " 12" and "12.0"
    // throw.
    if (id.isString() && parseDecimalInt(id.asString(), value))
        return value;
    throw CInvalidJsonBridgeParam(function, "groupId");
}

} // namespace ferrovan
