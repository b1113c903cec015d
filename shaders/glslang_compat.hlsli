// What glslang's HLSL front end lacks. NonUniformResourceIndex does not exist
// there: the index passes through unchanged, and the build step (NON_UNIFORM)
// marks every access into a resource array by a non-constant index
// NonUniform in the compiled module.
#ifndef GLSLANG_COMPAT_HLSLI
#define GLSLANG_COMPAT_HLSLI

#define NonUniformResourceIndex(index) (index)

#endif
