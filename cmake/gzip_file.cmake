# cmake -DIN=file -DOUT=file.gz -DGZIP=gzip -P gzip_file.cmake: compresses
# without a time stamp or name, so the same input gives the same bytes.
execute_process(COMMAND ${GZIP} -9nc ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()
