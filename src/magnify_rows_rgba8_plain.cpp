// One instance of the band scan, in a unit of its own so the four compile in parallel.
#include "magnify_rows_impl.h"

template void lumnex::magnify_rows<lumnex::Rgba8Layout, lumnex::PlainAlpha>(const Job &, int, int);
