# A page's script lives in a .js file of its own, read, diffed and linted as JavaScript, and is
# built into the tool as a C++ string, so the page stays one self-contained file.
#
# Included: btf_embed_text(TARGET NAME FILE) compiles FILE into TARGET as
# `extern const char NAME[]`, the file's bytes exactly; btf_page_script(TARGET NAME FILE) does
# that for a page's script and adds the test js_lint_<file name>, which runs eslint over it with
# the project's .eslintrc.json.
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedScript.cmake): writes that
# C++ source, and refuses a text that would end the page's script element early.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" strText)
  # Either would end or confuse the script element the page puts the text in.
  string(TOLOWER "${strText}" strLower)
  foreach(strEnd "</script" "<!--")
    string(FIND "${strLower}" "${strEnd}" iAt)
    if(NOT iAt EQUAL -1)
      message(FATAL_ERROR "${INPUT}: \"${strEnd}\" would end the page's script element; "
                          "write it as \"<\\/\" or split the string")
    endif()
  endforeach()
  # Every byte as a hex escape: no text of the file can end or bend the C++ literal.
  file(READ "${INPUT}" strHex HEX)
  # 32 bytes to a line.
  string(REPEAT "[0-9a-f]" 64 strLine)
  string(REGEX REPLACE "(${strLine})" "\\1\"\n    \"" strHex "${strHex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" strHex "${strHex}")
  get_filename_component(strName "${INPUT}" NAME)
  file(WRITE "${OUTPUT}"
       "// Made from ${strName} by cmake/EmbedScript.cmake at build time: edit that file.\n"
       "extern const char ${NAME}[];\n"
       "const char ${NAME}[] =\n    \"${strHex}\";\n")
  return()
endif()

set(kEmbedScript ${CMAKE_CURRENT_LIST_FILE})

function(btf_embed_text strTarget strName strFile)
  get_filename_component(strInput "${strFile}" ABSOLUTE)
  get_filename_component(strBase "${strFile}" NAME)
  set(strOutput "${CMAKE_CURRENT_BINARY_DIR}/${strBase}.cpp")
  add_custom_command(
    OUTPUT "${strOutput}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${strInput} -DOUTPUT=${strOutput} -DNAME=${strName} -P
            ${kEmbedScript}
    DEPENDS "${strInput}" ${kEmbedScript}
    COMMENT "Embedding ${strBase}"
    VERBATIM)
  target_sources(${strTarget} PRIVATE "${strOutput}")
endfunction()

function(btf_page_script strTarget strName strFile)
  btf_embed_text(${strTarget} ${strName} ${strFile})
  if(BUILD_TESTING)
    get_filename_component(strInput "${strFile}" ABSOLUTE)
    get_filename_component(strBase "${strFile}" NAME)
    file(RELATIVE_PATH strRelative "${PROJECT_SOURCE_DIR}" "${strInput}")
    # Debian's eslint keeps its modules where Debian's node looks, which another node may not.
    add_test(NAME js_lint_${strBase}
             COMMAND ${BTF_ESLINT} --no-eslintrc -c .eslintrc.json --format unix --max-warnings 0
                     ${strRelative}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(js_lint_${strBase} PROPERTIES ENVIRONMENT NODE_PATH=/usr/share/nodejs)
  endif()
endfunction()
