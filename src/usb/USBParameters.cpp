/*
 * Hands out the one process-wide parameters object, built on first use.
 */
#include "USBParameters.h"

USBParameters& USBParameters::instance()
{
    static USBParameters s_parameters;
    return s_parameters;
}
