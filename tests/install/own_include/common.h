/* A program's own common.h, on its include path beside Lumnex: <lumnex/hq4x.h> must not pick it
 * up, and the program's own #include "common.h" must not pick up Lumnex's. */
#ifndef APP_COMMON_H
#define APP_COMMON_H

#define APP_WIDTH 3
#define APP_HEIGHT 3

#endif
