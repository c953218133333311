# cmake -DIN=file -DOUT=file.gz -P Gzip.cmake
# Compresses as Debian wants it: best compression, and neither the file's
# name nor its time in the header, so that the same text gives the same bytes.
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN}: ${rc}")
endif()
