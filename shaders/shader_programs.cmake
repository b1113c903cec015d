# Every embedded GPU program, one line each. A program added here is compiled,
# validated and embedded; shader_blobs.h declares its blob and lists it in
# DOV_SHADER_PROGRAMS. Raster modules the specialiser rewrites add
# SPECIALISE vertex|pixel.
dov_shader_program(NAME FullScreenVS SOURCE FullScreenVS.hlsl STAGE vertex)
dov_shader_program(NAME IdleCS SOURCE IdleCS.hlsl STAGE compute)
dov_shader_program(NAME FbChangesClearCS SOURCE FbChangesClearCS.hlsl STAGE compute)
dov_shader_program(NAME BoxFilterCS SOURCE BoxFilterCS.hlsl STAGE compute)
dov_shader_program(NAME TextureDecodeCS SOURCE TextureDecodeCS.hlsl STAGE compute)
dov_shader_program(NAME TextureCopyPS SOURCE TextureCopyPS.hlsl STAGE pixel)
dov_shader_program(NAME VideoInterfacePSRegular SOURCE VideoInterfacePS.hlsl STAGE pixel)
dov_shader_program(NAME VideoInterfacePSPixel SOURCE VideoInterfacePS.hlsl STAGE pixel DEFINES PIXEL_SCALING=1)
dov_shader_program(NAME FbWriteColorCS SOURCE FbWriteCS.hlsl STAGE compute)
dov_shader_program(NAME FbWriteDepthCS SOURCE FbWriteCS.hlsl STAGE compute DEFINES DEPTH=1)
dov_shader_program(NAME FbWriteDepthCSMS SOURCE FbWriteCS.hlsl STAGE compute DEFINES DEPTH_MS=1)
dov_shader_program(NAME FbReadAnyChangesCS SOURCE FbReadAnyCS.hlsl STAGE compute)
dov_shader_program(NAME FbReadAnyFullCS SOURCE FbReadAnyCS.hlsl STAGE compute DEFINES FULL=1)
dov_shader_program(NAME FbChangesDrawColorPS SOURCE FbChangesDrawPS.hlsl STAGE pixel)
dov_shader_program(NAME FbChangesDrawDepthPS SOURCE FbChangesDrawPS.hlsl STAGE pixel DEFINES DEPTH=1)
dov_shader_program(NAME RtCopyDepthToColorPS SOURCE RtCopyPS.hlsl STAGE pixel)
dov_shader_program(NAME RtCopyColorToDepthPS SOURCE RtCopyPS.hlsl STAGE pixel DEFINES COLOR_TO_DEPTH=1)
foreach(samples 2 4 8)
  dov_shader_program(NAME RtCopyDepthToColor${samples}XPS SOURCE RtCopyPS.hlsl STAGE pixel DEFINES SAMPLES=${samples})
  dov_shader_program(NAME RtCopyColorToDepth${samples}XPS SOURCE RtCopyPS.hlsl STAGE pixel
                     DEFINES COLOR_TO_DEPTH=1 SAMPLES=${samples})
  dov_shader_program(NAME TextureResolveSamples${samples}XPS SOURCE TextureResolvePS.hlsl STAGE pixel
                     DEFINES SAMPLES=${samples})
endforeach()
dov_shader_program(NAME RSPVertexTestZCS SOURCE RSPVertexTestZCS.hlsl STAGE compute)
dov_shader_program(NAME RSPVertexTestZCSMS SOURCE RSPVertexTestZCS.hlsl STAGE compute DEFINES MS=1)
dov_shader_program(NAME RSPModifyCS SOURCE RSPModifyCS.hlsl STAGE compute)
dov_shader_program(NAME RSPWorldCS SOURCE RSPWorldCS.hlsl STAGE compute)
dov_shader_program(NAME RSPProcessCS SOURCE RSPProcessCS.hlsl STAGE compute)
dov_shader_program(NAME FbReinterpretCS SOURCE FbReinterpretCS.hlsl STAGE compute)
dov_shader_program(NAME RSPSmoothNormalCS SOURCE RSPSmoothNormalCS.hlsl STAGE compute)
dov_shader_program(NAME RasterVSDynamic SOURCE RasterVS.hlsl STAGE vertex)
dov_shader_program(NAME RasterVSSpecConstant SOURCE RasterVS.hlsl STAGE vertex DEFINES SPEC_CONSTANTS=1
                   SPECIALISE vertex)
dov_shader_program(NAME RasterVSSpecConstantFlat SOURCE RasterVS.hlsl STAGE vertex DEFINES SPEC_CONSTANTS=1 FLAT=1
                   SPECIALISE vertex)
dov_shader_program(NAME RasterPSDynamic SOURCE RasterPS.hlsl STAGE pixel DUAL_SOURCE NON_UNIFORM)
dov_shader_program(NAME RasterPSDynamicMS SOURCE RasterPS.hlsl STAGE pixel DEFINES MULTISAMPLED=1
                   DUAL_SOURCE NON_UNIFORM)
dov_shader_program(NAME RasterPSSpecConstant SOURCE RasterPS.hlsl STAGE pixel DEFINES SPEC_CONSTANTS=1
                   SPECIALISE pixel DUAL_SOURCE NON_UNIFORM)
dov_shader_program(NAME RasterPSSpecConstantFlat SOURCE RasterPS.hlsl STAGE pixel DEFINES SPEC_CONSTANTS=1 FLAT=1
                   SPECIALISE pixel DUAL_SOURCE NON_UNIFORM)
dov_shader_program(NAME RasterPSSpecConstantMS SOURCE RasterPS.hlsl STAGE pixel
                   DEFINES SPEC_CONSTANTS=1 MULTISAMPLED=1 SPECIALISE pixel DUAL_SOURCE NON_UNIFORM)
dov_shader_program(NAME RasterPSSpecConstantFlatMS SOURCE RasterPS.hlsl STAGE pixel
                   DEFINES SPEC_CONSTANTS=1 FLAT=1 MULTISAMPLED=1 SPECIALISE pixel DUAL_SOURCE NON_UNIFORM)
dov_shader_program(NAME PostBlendDitherNoiseAddPS SOURCE PostBlendDitherNoisePS.hlsl STAGE pixel)
dov_shader_program(NAME PostBlendDitherNoiseSubPS SOURCE PostBlendDitherNoisePS.hlsl STAGE pixel DEFINES SUB=1)
dov_shader_program(NAME PostBlendDitherNoiseSubNegativePS SOURCE PostBlendDitherNoisePS.hlsl STAGE pixel
                   DEFINES SUB_NEGATIVE=1)
# Programs no part of the renderer runs; they keep their interfaces.
dov_shader_program(NAME BicubicScalingCS SOURCE UnusedPrograms.hlsl STAGE compute DEFINES PROGRAM=1)
dov_shader_program(NAME GaussianFilterRGB3x3CS SOURCE UnusedPrograms.hlsl STAGE compute DEFINES PROGRAM=2)
dov_shader_program(NAME HistogramAverageCS SOURCE UnusedPrograms.hlsl STAGE compute DEFINES PROGRAM=3)
dov_shader_program(NAME HistogramClearCS SOURCE UnusedPrograms.hlsl STAGE compute DEFINES PROGRAM=4)
dov_shader_program(NAME HistogramSetCS SOURCE UnusedPrograms.hlsl STAGE compute DEFINES PROGRAM=5)
dov_shader_program(NAME LuminanceHistogramCS SOURCE UnusedPrograms.hlsl STAGE compute DEFINES PROGRAM=6)
dov_shader_program(NAME ComposePS SOURCE UnusedPrograms.hlsl STAGE pixel DEFINES PROGRAM=7)
dov_shader_program(NAME PostProcessPS SOURCE UnusedPrograms.hlsl STAGE pixel DEFINES PROGRAM=8)
dov_shader_program(NAME DebugPS SOURCE UnusedPrograms.hlsl STAGE pixel DEFINES PROGRAM=9)
