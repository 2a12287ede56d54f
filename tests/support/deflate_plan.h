// Header-only (the tests link the engine; the support library does not).
// Lets a test send small images through the engine's parallel Deflate path.
#ifndef RAVELPAX_TESTS_DEFLATE_PLAN_H
#define RAVELPAX_TESTS_DEFLATE_PLAN_H

#include <cstdint>

#include "rpx_image_io.h"

namespace rpxtest {

// While it lives, images of more than `above` decoded bytes bound for
// Deflate are deflated in chunks of `chunk` bytes on `workers` threads; the
// engine's own plan comes back when it goes.
class DeflatePlan {
public:
    DeflatePlan(uint64_t above, uint64_t chunk, unsigned workers) {
        const rpx_image::ParallelDeflate plan{above, chunk, workers};
        rpx_image::set_parallel_deflate_for_tests(&plan);
    }
    ~DeflatePlan() { rpx_image::set_parallel_deflate_for_tests(nullptr); }
    DeflatePlan(const DeflatePlan&) = delete;
    DeflatePlan& operator=(const DeflatePlan&) = delete;
};

}  // namespace rpxtest

#endif
