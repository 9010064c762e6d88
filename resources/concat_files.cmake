# cmake -DOUTPUT=<file> -DINPUTS=<a;b;...> -P concat_files.cmake
# Writes the inputs one after the other into OUTPUT.
file(WRITE "${OUTPUT}" "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" content)
  file(APPEND "${OUTPUT}" "${content}")
endforeach()
