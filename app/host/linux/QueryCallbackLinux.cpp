#include "host/linux/QueryCallbackLinux.h"

#include "host/CefTask.h"

#include <utility>

namespace ferrovan {

namespace {

void finish(const std::function<void()>& forgetQuery, QueryReply& reply, const bridge::ReplyMessage& answer)
{
    forgetQuery();
    reply.answerOnce(answer);
}

} // namespace

QueryCallbackLinux::QueryCallbackLinux(std::function<void()> forgetQuery, std::shared_ptr<QueryReply> reply)
    : m_forgetQuery(std::move(forgetQuery)), m_reply(std::move(reply))
{
}

QueryCallbackLinux::~QueryCallbackLinux()
{
    answer({bridge::ReplyKind::Failure, bridge::kFailureCode, bridge::kCanceledText});
}

void QueryCallbackLinux::Success(const fvcef::CefString& response)
{
    // The text is shared, not copied: a listing's reply may be many megabytes.
    answer({bridge::ReplyKind::Success, 0, bridge::ReplyText(response.shared())});
}

void QueryCallbackLinux::Failure(int error_code, const fvcef::CefString& error_message)
{
    answer({bridge::ReplyKind::Failure, error_code, bridge::ReplyText(error_message.shared())});
}

void QueryCallbackLinux::answer(const bridge::ReplyMessage& reply)
{
    if (fvcef::CefCurrentlyOn(fvcef::TID_UI)) {
        finish(m_forgetQuery, *m_reply, reply);
        return;
    }
    // The answers keep their order: each is one task, posted in turn.
    fvcef::CefPostTask(fvcef::TID_UI, [forgetQuery = m_forgetQuery, shared = m_reply, reply] {
        if (!shared->done)
            finish(forgetQuery, *shared, reply);
    });
}

} // namespace ferrovan
