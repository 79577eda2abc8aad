// Linked into every test program: the tests run many at once (ctest -j),
// and each must still divide its work among every allowed processor, as a
// run on an idle machine does, so that the parallel paths are the ones
// tested.
#include "platform/system/processors.h"

namespace {

[[maybe_unused]] const bool counted = [] {
  r1k::CountEveryAllowedProcessor();
  return true;
}();

}  // namespace
