# The link check on a small tree (doc_links/) with links of every kind: it must fail, and name
# exactly the broken ones, so that a check that finds no links at all cannot pass.
cmake_minimum_required(VERSION 3.22)

set(tree ${CMAKE_CURRENT_LIST_DIR}/doc_links)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree}
                        -P ${CMAKE_CURRENT_LIST_DIR}/../CheckDocLinks.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the link check passed a tree with broken links:\n${output}")
endif()

set(expected
  "README.md:9: docs/gone.md"
  "README.md:18: docs/gone-reference.md"
  "docs/page.md:9: ../README.md#nowhere"
  "docs/page.md:10: #notes-2"
  "docs/page.md:10: /etc/passwd"
  "docs/page.md:10: ")
string(REGEX MATCHALL "\n +[^ \n]+:[0-9]+: [^\n]*: [^:\n]+" reports "${output}")
set(reported)
foreach(report IN LISTS reports)
  string(REGEX REPLACE "^\n +(.*): [^:]+$" "\\1" report "${report}")
  list(APPEND reported "${report}")
endforeach()

set(faults)
foreach(link IN LISTS expected)
  if(NOT link IN_LIST reported)
    list(APPEND faults "not reported: ${link}")
  endif()
endforeach()
foreach(link IN LISTS reported)
  if(NOT link IN_LIST expected)
    list(APPEND faults "reported though it resolves, or is no link: ${link}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "${listed}\nThe check said:\n${output}")
endif()
