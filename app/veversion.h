#pragma once
// The program version, a build setting ("1.0.0.4" unless the build says otherwise).

#ifndef VE_VERSION_NAME
#define VE_VERSION_NAME "1.0.0.4"
#endif
