#include "controller/operation_result.h"

namespace brimlo {

// One shared success value, built on the first call and kept for the program's life.
const OperationResult &OperationResult::succeeded() {
    static const OperationResult success{true, std::nullopt};
    return success;
}

} // namespace brimlo
