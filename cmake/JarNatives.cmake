# Puts the native library and ONNX Runtime into the Java jar as resources
# (com/ardux/ocr/native/PLATFORM/), with the list BundledLibrary.java checks
# them against:
#   version VERSION
#   NAME SIZE SHA256        (one line per library, in the order they are loaded)
# Run as cmake -DLIBRARY= -DONNXRUNTIME= -DPLATFORM= -DVERSION= -DSTAGE= -DJAR=
# -DJAR_TOOL= [-DSTRIP=] [-DONNXRUNTIME_ROOT=] -DSTAMP= -P JarNatives.cmake after
# the jar is built. ONNX Runtime's LICENSE and ThirdPartyNotices.txt go beside
# it when its folder has them.
set(_dir "${STAGE}/com/ardux/ocr/native/${PLATFORM}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${_dir}")
# ONNX Runtime first: loaded by its full name, it is already there when the
# library asks the loader for it by its soname.
file(COPY_FILE "${ONNXRUNTIME}" "${_dir}/libonnxruntime.so.1")
file(COPY_FILE "${LIBRARY}" "${_dir}/libardux_ocrsystem.so")
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-debug "${_dir}/libardux_ocrsystem.so"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
# The build tree's RPATH names folders of this machine; the extracted copy
# finds ONNX Runtime beside itself.
file(RPATH_SET FILE "${_dir}/libardux_ocrsystem.so" NEW_RPATH "$ORIGIN")
foreach(_notice LICENSE ThirdPartyNotices.txt)
  if(ONNXRUNTIME_ROOT AND EXISTS "${ONNXRUNTIME_ROOT}/${_notice}")
    file(COPY_FILE "${ONNXRUNTIME_ROOT}/${_notice}" "${_dir}/onnxruntime-${_notice}")
  endif()
endforeach()
set(_list "version ${VERSION}\n")
foreach(_name libonnxruntime.so.1 libardux_ocrsystem.so)
  file(SIZE "${_dir}/${_name}" _size)
  file(SHA256 "${_dir}/${_name}" _sha)
  string(APPEND _list "${_name} ${_size} ${_sha}\n")
endforeach()
file(WRITE "${_dir}/files.txt" "${_list}")
execute_process(COMMAND "${JAR_TOOL}" uf "${JAR}" -C "${STAGE}" "com/ardux/ocr/native"
                COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH "${STAMP}")
