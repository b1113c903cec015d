// The instructions the specialisation optimiser accepts in a module. The
// shader build checks every module meant for specialisation against the same
// list, so a module that passes the build never meets a refusal at run time.
// Each entry is X(name) with the name of a `spv::Op`.
#pragma once

// Expands the macro passed as X once per accepted opcode, so separate users can build their own
// switch or table from one list. Entries are divided by spaces alone, so X must supply any comma,
// colon or `spv::` prefix: with X(name) as `case spv::name:` the list opens `case spv::OpUndef:
// case spv::OpSource:`, and a repeated entry would be a duplicate case label. OpSpecConstant is
// the sole specialisation opcode here; OpSpecConstantTrue, OpSpecConstantFalse,
// OpSpecConstantComposite and OpSpecConstantOp are not accepted. Being listed is separate from the
// module shape re-spirv.h asks for, as OpLoopMerge and OpFunctionCall show. Each line except the
// last must end in its backslash.
#define RESPV_SUPPORTED_OPCODES(X)                                                                                   \
  X(OpUndef) X(OpSource) X(OpName) X(OpMemberName) X(OpExtension) X(OpExtInstImport) X(OpExtInst)                    \
  X(OpMemoryModel) X(OpEntryPoint) X(OpExecutionMode) X(OpCapability) X(OpTypeVoid) X(OpTypeBool) X(OpTypeInt)       \
  X(OpTypeFloat) X(OpTypeVector) X(OpTypeMatrix) X(OpTypeImage) X(OpTypeSampler) X(OpTypeSampledImage)               \
  X(OpTypeArray) X(OpTypeRuntimeArray) X(OpTypeStruct) X(OpTypePointer) X(OpTypeFunction) X(OpConstantTrue)          \
  X(OpConstantFalse) X(OpConstant) X(OpConstantComposite) X(OpConstantNull) X(OpSpecConstant) X(OpFunction)          \
  X(OpFunctionParameter) X(OpFunctionEnd) X(OpFunctionCall) X(OpVariable) X(OpLoad) X(OpStore) X(OpAccessChain)      \
  X(OpDecorate) X(OpMemberDecorate) X(OpVectorShuffle) X(OpCompositeConstruct) X(OpCompositeExtract)                 \
  X(OpCompositeInsert) X(OpCopyObject) X(OpTranspose) X(OpSampledImage) X(OpImageSampleImplicitLod)                  \
  X(OpImageSampleExplicitLod) X(OpImageSampleDrefImplicitLod) X(OpImageSampleDrefExplicitLod)                        \
  X(OpImageSampleProjImplicitLod) X(OpImageSampleProjExplicitLod) X(OpImageSampleProjDrefImplicitLod)                \
  X(OpImageSampleProjDrefExplicitLod) X(OpImageFetch) X(OpImageGather) X(OpImageDrefGather) X(OpImageRead)           \
  X(OpImageWrite) X(OpImage) X(OpImageQuerySizeLod) X(OpImageQueryLevels) X(OpConvertFToU) X(OpConvertFToS)          \
  X(OpConvertSToF) X(OpConvertUToF) X(OpBitcast) X(OpSNegate) X(OpFNegate) X(OpIAdd) X(OpFAdd) X(OpISub) X(OpFSub)  \
  X(OpIMul) X(OpFMul) X(OpUDiv) X(OpSDiv) X(OpFDiv) X(OpUMod) X(OpSRem) X(OpSMod) X(OpFRem) X(OpFMod)                \
  X(OpVectorTimesScalar) X(OpMatrixTimesScalar) X(OpVectorTimesMatrix) X(OpMatrixTimesVector)                        \
  X(OpMatrixTimesMatrix) X(OpOuterProduct) X(OpDot) X(OpIAddCarry) X(OpISubBorrow) X(OpUMulExtended)                 \
  X(OpSMulExtended) X(OpAny) X(OpAll) X(OpLogicalEqual) X(OpLogicalNotEqual) X(OpLogicalOr) X(OpLogicalAnd)          \
  X(OpLogicalNot) X(OpSelect) X(OpIEqual) X(OpINotEqual) X(OpUGreaterThan) X(OpSGreaterThan)                         \
  X(OpUGreaterThanEqual) X(OpSGreaterThanEqual) X(OpULessThan) X(OpSLessThan) X(OpULessThanEqual)                    \
  X(OpSLessThanEqual) X(OpFOrdEqual) X(OpFUnordEqual) X(OpFOrdNotEqual) X(OpFUnordNotEqual) X(OpFOrdLessThan)        \
  X(OpFUnordLessThan) X(OpFOrdGreaterThan) X(OpFUnordGreaterThan) X(OpFOrdLessThanEqual) X(OpFUnordLessThanEqual)    \
  X(OpFOrdGreaterThanEqual) X(OpFUnordGreaterThanEqual) X(OpShiftRightLogical) X(OpShiftRightArithmetic)             \
  X(OpShiftLeftLogical) X(OpBitwiseOr) X(OpBitwiseXor) X(OpBitwiseAnd) X(OpNot) X(OpBitFieldInsert)                  \
  X(OpBitFieldSExtract) X(OpBitFieldUExtract) X(OpBitReverse) X(OpBitCount) X(OpDPdx) X(OpDPdy) X(OpFwidth) X(OpPhi) \
  X(OpLoopMerge) X(OpSelectionMerge) X(OpLabel) X(OpBranch) X(OpBranchConditional) X(OpSwitch) X(OpKill)             \
  X(OpReturn) X(OpReturnValue) X(OpUnreachable) X(OpCopyLogical)
