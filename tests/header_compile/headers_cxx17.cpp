// The public headers compiled as C++17 (-Wpedantic -Werror), each included twice, common.h first
// to show it stands alone; the C unit's main calls the two functions below.
#include <lumnex/common.h>
#include <lumnex/lumnex.h>
#include <lumnex/hq4x.h>
#include <lumnex/common.h>
#include <lumnex/lumnex.h>
#include <lumnex/hq4x.h>

#include "fold_blends.h"

extern "C" uint32_t header_compile_cxx_fold(void);
extern "C" int header_compile_cxx_options_default(void);

uint32_t header_compile_cxx_fold(void) { return fold_blends(); }

// The C++ unit sees the same struct and enums as the C unit.
int header_compile_cxx_options_default(void)
{
    lumnex_options options;
    lumnex_options_init(&options);
    return options.layout == LUMNEX_LAYOUT_ARGB32 && options.edge == LUMNEX_EDGE_CLAMP &&
           options.alpha == LUMNEX_ALPHA_PLAIN && options.first_row == 0 && options.size == sizeof(lumnex_options);
}
