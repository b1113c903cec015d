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
