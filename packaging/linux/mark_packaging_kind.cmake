# Run by CPack once the program is installed into its staging folder: the kind after the
# packaging marker's prefix becomes "deb", padded with NUL bytes to the marker's old length, so
# that the packaged program answers the page's bundle-kind query with "deb".
set(prefix "__BREVANTO_PACKAGING_KIND__:")
set(kind deb)
# The marker lives in the shell executable (on Linux the launcher, bin/brevanto, continues as
# bin/brevanto-shell, which holds the program's flavour).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/brevanto-shell")
list(FILTER programs INCLUDE REGEX "/bin/brevanto-shell$")
if(NOT programs)
  message(FATAL_ERROR "packaging kind: no bin/brevanto-shell under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(
    COMMAND python3 -c [=[
import re, sys
path, prefix, kind = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
data = bytearray(open(path, "rb").read())
# The prefix also stands alone among the program's constants: the marker is the one with a kind.
marks = [m.start() for m in re.finditer(re.escape(prefix), data)
         if data[m.start() + len(prefix)] != 0]
if len(marks) != 1:
    sys.exit("the packaging marker is missing or not unique in " + path)
start = marks[0] + len(prefix)
end = data.index(b"\0", start)
if len(kind) > end - start:
    sys.exit("no room for the kind in the packaging marker")
data[start:end] = kind + b"\0" * (end - start - len(kind))
open(path, "wb").write(data)
]=] ${program} ${prefix} ${kind}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packaging kind: cannot mark ${program}")
  endif()
endforeach()
