#pragma once

#include "bridge/QueryHandlerBase.h"

#include "support/fixtures/HoldGate.h"

#include <json/value.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fv_test {

// A bridge handler with streamed methods: "collect" answers the elements it read, or "no array",
// and throws at an element "boom"; "hold" waits at the gate until the test opens it or the
// handler stops it. "echo" answers its parameters and notes whether "hold" had ended by then.
class StreamingHandler : public ferrovan::CQueryHandlerBase {
public:
    StreamingHandler()
    {
        registerMethod("echo", &StreamingHandler::echo);
        registerStreamedMethod("collect", &StreamingHandler::collect);
        registerStreamedMethod("hold", &StreamingHandler::hold);
    }
    ~StreamingHandler() override { stopStreamedWork(); }

    void stop() { stopStreamedWork(); }

    const std::shared_ptr<HoldGate> gate = std::make_shared<HoldGate>();
    const std::shared_ptr<std::atomic<bool>> holdEnded = std::make_shared<std::atomic<bool>>(false);
    std::vector<bool> echoAfterHold; // UI thread

private:
    Json::Value echo(const Json::Value& parameters)
    {
        echoAfterHold.push_back(*holdEnded);
        return parameters;
    }
    StreamedWork collect(const Json::Value& parameters)
    {
        parameterObject(parameters, "fv_test::StreamingHandler::collect");
        return [](ferrovan::RequestArrayElements& elements, const std::atomic<bool>&) -> Json::Value {
            if (!elements.isArray())
                return "no array";
            Json::Value read(Json::arrayValue);
            while (const Json::Value* element = elements.next()) {
                if (*element == "boom")
                    throw std::runtime_error("boom");
                read.append(*element);
            }
            return read;
        };
    }
    StreamedWork hold(const Json::Value&)
    {
        return [gate = gate, ended = holdEnded](ferrovan::RequestArrayElements&,
                                                const std::atomic<bool>& stop) -> Json::Value {
            gate->hold(&stop);
            *ended = true;
            return "held";
        };
    }
};

} // namespace fv_test
