#pragma once

#include <cstddef>

namespace fv_transfers {

// One queueFiles call as its engine commands see it: its files go into the group a batch at a
// time, each batch one command (EngineQueueFiles), so that the group's readers and a dequeue wait
// for one batch at most, never for a whole queueing.
class IFileQueueing {
public:
    virtual ~IFileQueueing() = default;
    // Adds the batch of that number to the group, with its rows, then settles it. Batches run
    // in order, on the engine thread or on the thread that ends the proxy.
    virtual void addBatch(std::size_t batch) = 0;
};

} // namespace fv_transfers
