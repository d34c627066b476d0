# Lets a script hold a file's text as a CMake list of lines. A list splits at ';', and only
# outside square brackets, so an unbalanced '[' (in a comment, in Markdown) would glue every later
# line into one: while the text is a list, control characters stand in for ';', '[' and ']'.
include_guard(GLOBAL)

string(ASCII 1 FACE_SEMICOLON)
string(ASCII 2 FACE_OPEN_BRACKET)
string(ASCII 3 FACE_CLOSE_BRACKET)

function(hide_list_characters text out)
  string(REPLACE ";" "${FACE_SEMICOLON}" text "${text}")
  string(REPLACE "[" "${FACE_OPEN_BRACKET}" text "${text}")
  string(REPLACE "]" "${FACE_CLOSE_BRACKET}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(restore_list_characters text out)
  string(REPLACE "${FACE_SEMICOLON}" ";" text "${text}")
  string(REPLACE "${FACE_OPEN_BRACKET}" "[" text "${text}")
  string(REPLACE "${FACE_CLOSE_BRACKET}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
