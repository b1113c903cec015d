// The Direct3D 12 declarations the back end is written against. On Windows
// they come with the system headers; elsewhere the same headers are read
// through their own Windows stand-ins, so the back end's pure rules (tables,
// allocators, layouts) compile and are tested on any host.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <wsl/winadapter.h>
#endif

#include <directx/d3d12.h>
#include <directx/dxgiformat.h>

#ifdef _WIN32
// Interface ids of the interfaces newer than the compiler's own headers know.
#include <dxguids/dxguids.h>
#endif
