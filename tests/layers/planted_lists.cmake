# Plants file lists that differ from their folders in a small project of its own, beside lists
# that match, configures it, and fails unless configuring fails naming exactly the planted faults.
#   cmake -DWORK=<empty folder to use> -DLAYERS=<layers.cmake> -P planted_lists.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/planted_verdict.cmake)

file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/source)
foreach(file lib/base/listed.cpp lib/base/listed.h lib/base/part/listed_p.h lib/base/unlisted.h
             lib/base/part/unlisted.cpp lib/widgets/window.cpp lib/widgets/taken.cpp lib/stray.cpp)
    file(WRITE ${tree}/${file} "// planted\n")
endforeach()
file(WRITE ${tree}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(planted LANGUAGES NONE)
include(${LAYERS})
add_subdirectory(lib/base)
add_subdirectory(lib/widgets)
tlm_check_library_folders(\${CMAKE_CURRENT_SOURCE_DIR}/lib base widgets)
")
file(WRITE ${tree}/lib/base/CMakeLists.txt
    "add_library(base INTERFACE listed.cpp listed.h part/listed_p.h ../widgets/taken.cpp gone.cpp)\n")
file(WRITE ${tree}/lib/widgets/CMakeLists.txt "add_library(widgets INTERFACE window.cpp)\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${WORK}/build
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
    message(FATAL_ERROR "configuring passed lists that differ from their folders:\n${out}${err}")
endif()

set(expected
    "lib/widgets/taken.cpp: listed by base, whose folder is lib/base/"
    "lib/base/gone.cpp: listed by base, but not there"
    "lib/base/unlisted.h: in no library's list"
    "lib/base/part/unlisted.cpp: in no library's list"
    "lib/stray.cpp: in no library's list")
set(failures "")
foreach(fault IN LISTS expected)
    string(FIND "${err}" " ${fault}\n" said)
    if(said LESS 0)
        string(APPEND failures "\n  not reported: ${fault}")
    endif()
endforeach()
list(LENGTH expected planted)
tlm_planted_verdict("The file-list check" "${err}" "\n +lib/[^\n]+" ${planted} "${failures}")
