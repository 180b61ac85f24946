/* The public headers compiled as strict C99 (-std=c99 -Wpedantic -Werror), each included twice,
 * lumnex.h first to show it stands alone. main compares the blends with the C++ unit's. */
#include <lumnex/lumnex.h>
#include <lumnex/hq4x.h>
#include <lumnex/common.h>
#include <lumnex/lumnex.h>
#include <lumnex/hq4x.h>
#include <lumnex/common.h>

#include <stdio.h>
#include <string.h>

#include "fold_blends.h"

uint32_t header_compile_cxx_fold(void);
int header_compile_cxx_options_default(void);

int main(void)
{
    lumnex_options options;
    void (*magnify_words)(const color_t *, color_t *, int, int) = hq4x_32;
    uint32_t c_fold = fold_blends();
    uint32_t cxx_fold = header_compile_cxx_fold();

    lumnex_options_init(&options);
    if (c_fold != cxx_fold) {
        fprintf(stderr, "header_compile: C folds the blends to 0x%08lX, C++ to 0x%08lX\n", (unsigned long)c_fold,
                (unsigned long)cxx_fold);
        return 1;
    }
    if (options.size != sizeof options || options.layout != LUMNEX_LAYOUT_ARGB32 || options.edge != LUMNEX_EDGE_CLAMP ||
        options.alpha != LUMNEX_ALPHA_PLAIN || header_compile_cxx_options_default() != 1) {
        fprintf(stderr, "header_compile: lumnex_options_init gave other defaults\n");
        return 1;
    }
    if (magnify_words == NULL || strcmp(lumnex_version(), LUMNEX_VERSION_STRING) != 0) {
        fprintf(stderr, "header_compile: library version %s, header %s\n", lumnex_version(), LUMNEX_VERSION_STRING);
        return 1;
    }
    return 0;
}
