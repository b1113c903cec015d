// The rule families behind pc_asset_convert_named, one file each.
#pragma once
#include <cstddef>

#include "pc_asset_bytes.h"
#include "pc_asset_endian.h"

// A level file by the kind after "level/lNN/" (nullopt-like: UNHANDLED).
PcAssetResult pc_asset_level_kind(const char* kind, AssetBytes& b);
// The four sound files.
void pc_asset_sound_dir(AssetBytes& b);
void pc_asset_sound_pool(AssetBytes& b);
void pc_asset_sound_project(AssetBytes& b);
void pc_asset_sound_song(AssetBytes& b);
// The two model files.
void pc_asset_model_hmt(AssetBytes& b);
void pc_asset_model_hob(AssetBytes& b);
// One thing record at `at`.
void pc_asset_thing_at(AssetBytes& b, size_t at);
