// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Runs a test once for every kernel this processor has, generic included,
// each instance named after its kernel ("Quality.PassbandIsFlat/avx2"), so
// that a failure says which one. Resamplers set up inside the test use it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cpu.h"
#include "dotprod.h"

namespace vorel {
// For GoogleTest's listing of the parameter.
inline void PrintTo(Isa isa, std::ostream* os) { *os << isa_name(isa); }
}  // namespace vorel

namespace rstest {

class EveryKernel : public ::testing::TestWithParam<vorel::Isa> {
 protected:
  void SetUp() override { ASSERT_TRUE(vorel::choose_isa(GetParam())) << vorel::isa_name(GetParam()); }
  void TearDown() override { vorel::choose_isa(before_); }
  const vorel::Kernels& kernels() const { return *vorel::kernels_for(GetParam()); }

 private:
  vorel::Isa before_ = vorel::chosen_isa();
};

inline std::string kernel_name(const ::testing::TestParamInfo<vorel::Isa>& info) {
  return vorel::isa_name(info.param);
}

}  // namespace rstest

// The suite's fixture is `Suite`, derived from rstest::EveryKernel.
#define FOR_EVERY_KERNEL(Suite)                                                       \
  INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::ValuesIn(vorel::available_isas()), \
                           rstest::kernel_name)
