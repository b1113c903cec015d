// One ray per pixel along +z from z = -1, its pixel centre spread over
// [-1, 1] in x and y; the payload the miss or closest-hit shader leaves (0 or
// 1) is written to the pixel, so a 7 means neither ran.
#version 460
#extension GL_EXT_ray_tracing : require
layout(set = 0, binding = 0) uniform accelerationStructureEXT scene;
layout(set = 0, binding = 1, r32ui) uniform writeonly uimage2D hits;
layout(location = 0) rayPayloadEXT uint payload;
void main() {
  vec2 pixel = vec2(gl_LaunchIDEXT.xy) + 0.5;
  vec2 position = pixel / vec2(gl_LaunchSizeEXT.xy) * 2.0 - 1.0;
  payload = 7u;
  // Record offset 0, stride 1: each geometry has its own hit record.
  traceRayEXT(scene, gl_RayFlagsOpaqueEXT, 0xFF, 0, 1, 0, vec3(position, -1.0), 0.0, vec3(0.0, 0.0, 1.0), 10.0, 0);
  imageStore(hits, ivec2(gl_LaunchIDEXT.xy), uvec4(payload));
}
