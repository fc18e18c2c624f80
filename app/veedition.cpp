/*
 * Returns the product name chosen at compile time through VE_PRODUCT_NAME.
 */
#include "app/veedition.h"

#ifndef VE_PRODUCT_NAME
#define VE_PRODUCT_NAME "DREMI 360 Studio"
#endif

const char* veEditionProductName()
{
    return VE_PRODUCT_NAME;
}
