# Makes the tour's sample package in OUTPUT: HalvynSample.zip holding HalvynSample.exe (the
# sample app, a shell script), and HalvynSample.zip.md5 with the package's MD5 digest.
# Run as: cmake -DSOURCE=<HalvynSample.sh> -DOUTPUT=<folder> -P makesample.cmake
set(staging ${OUTPUT}/package)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging})
file(COPY_FILE ${SOURCE} ${staging}/HalvynSample.exe)
file(CHMOD ${staging}/HalvynSample.exe PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A fixed time stamp, so that the same sample always has the same digest.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT}/HalvynSample.zip --format=zip
        "--mtime=2024-01-01 00:00:00 UTC" HalvynSample.exe
    WORKING_DIRECTORY ${staging}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "could not make ${OUTPUT}/HalvynSample.zip")
endif()
file(REMOVE_RECURSE ${staging})
file(MD5 ${OUTPUT}/HalvynSample.zip digest)
file(WRITE ${OUTPUT}/HalvynSample.zip.md5 "${digest}\n")
