#pragma once

#include "core/base/DtError.h"

namespace fv_transfers {

// One REST call of a transfer: sent, then its answer read into `out` (when it has one). The
// result is the first step's failure, or dt_success.
template <class Call, class Params, class... Out>
dt_error executeRestCall(Call& call, const Params& params, Out&... out)
{
    dt_error error = call.execute(params);
    if (error == dt_success)
        error = call.getResult(out...);
    return error;
}

} // namespace fv_transfers
