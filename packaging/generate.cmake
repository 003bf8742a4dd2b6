# Writes the manual page and the shell completions from their templates,
# with the word lists asked of the built program itself (`quorvel
# __complete`, `quorvel help`), so that a new command, flag, format, source
# or agent reaches them without an edit here.
#
# cmake -DQUORVEL=<program> -DSRC=<packaging folder> -DOUT=<folder> -DVERSION=<x.y.z>
#       -DSCDOC=<scdoc> -DGZIP=<gzip> -P generate.cmake

cmake_minimum_required(VERSION 3.22)

foreach(var QUORVEL SRC OUT VERSION SCDOC GZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate.cmake: ${var} is not set")
  endif()
endforeach()

# What the program prints for these arguments.
function(ask_text out)
  execute_process(COMMAND ${QUORVEL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quorvel ${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines the program prints for these arguments, as a CMake list.
function(ask_program out)
  ask_text(text ${ARGN})
  string(STRIP "${text}" text)
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# What completes the value of a flag; a flag that takes a value and is not
# here completes nothing (dates, patterns, free text).
set(value_kinds
    "--format=formats"
    "--source=sources"
    "--agent=agents"
    "--shape=shapes"
    "--redact=redact"
    "--out=directories")

ask_program(commands __complete commands)
ask_program(formats __complete formats)
ask_program(agents __complete agents)
ask_program(shapes __complete shapes)
ask_program(services __complete services)
ask_program(redact __complete redact)
# Sources are offered by their keys; the names the sources table shows
# (with blanks and capitals) are accepted too but not worth completing.
ask_program(all_sources __complete sources)
set(sources)
foreach(s IN LISTS all_sources)
  string(TOLOWER "${s}" lowered)
  if(s STREQUAL lowered AND NOT s MATCHES " ")
    list(APPEND sources "${s}")
  endif()
endforeach()

# Per command: its flags, and which of them take a value (those the help
# shows with a placeholder, as "--out DIR").
set(value_flags)
set(list_flags)
set(bash_flag_cases)
set(zsh_flag_cases)
set(fish_flag_lines)
list(JOIN commands " " any_command)

# One fish line per flag, shown while the condition holds.
macro(add_fish_flag flag condition)
  string(REGEX REPLACE "^-+" "" name "${flag}")
  if("${flag}" MATCHES "^--")
    set(spec "-l ${name}")
  else()
    set(spec "-s ${name}")
  endif()
  string(APPEND fish_flag_lines "complete -c quorvel -n '${condition}' ${spec}")
  list(FIND value_flags "${flag}" taken)
  if(NOT taken EQUAL -1)
    set(kind "")
    foreach(row IN LISTS value_kinds)
      if(row MATCHES "^${flag}=(.*)$")
        set(kind "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(kind STREQUAL "directories")
      string(APPEND fish_flag_lines " -r -F -a '(__fish_complete_directories)'")
    elseif(kind)
      list(JOIN ${kind} " " kind_words)
      string(APPEND fish_flag_lines " -x -a '${kind_words}'")
    else()
      string(APPEND fish_flag_lines " -x")
    endif()
  endif()
  string(APPEND fish_flag_lines "\n")
endmacro()

ask_program(top_flags __complete flags)
foreach(flag IN LISTS top_flags)
  add_fish_flag(${flag} "not __fish_seen_subcommand_from ${any_command}")
endforeach()
foreach(cmd IN LISTS commands)
  ask_program(flags __complete flags ${cmd})
  ask_text(help help ${cmd})
  # "  --format NAME ...": a value, and a list of them.
  string(REGEX MATCHALL "\n  --[a-z0-9-]+ [A-Z]+( \\.\\.\\.)?[ \n]" shown "\n${help}")
  foreach(s IN LISTS shown)
    string(REGEX REPLACE "^\n  (--[a-z0-9-]+) .*" "\\1" flag "${s}")
    list(APPEND value_flags ${flag})
    if(s MATCHES "\\.\\.\\.")
      list(APPEND list_flags ${flag})
    endif()
  endforeach()
  list(JOIN flags " " words)
  string(APPEND bash_flag_cases "        ${cmd}) flags='${words}' ;;\n")
  string(APPEND zsh_flag_cases "    (${cmd}) flags=(${words}) ;;\n")
  foreach(flag IN LISTS flags)
    add_fish_flag(${flag} "__fish_seen_subcommand_from ${cmd}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES value_flags)

# The cases on the flag before the cursor: what completes its value.
set(bash_value_cases)
set(zsh_value_cases)
set(free_flags ${value_flags})
foreach(row IN LISTS value_kinds)
  string(REGEX MATCH "^([^=]+)=(.*)$" unused "${row}")
  set(flag "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  list(REMOVE_ITEM free_flags ${flag})
  if(kind STREQUAL "directories")
    string(APPEND bash_value_cases "        ${flag}) _quorvel_paths -d; return ;;\n")
    string(APPEND zsh_value_cases "    (${flag}) _files -/; return ;;\n")
  else()
    string(APPEND bash_value_cases "        ${flag}) _quorvel_values \"$_quorvel_${kind}\"; return ;;\n")
    if(flag IN_LIST list_flags)
      string(APPEND zsh_value_cases "    (${flag}) _values -s , ${kind} \$_quorvel_${kind}; return ;;\n")
    else()
      string(APPEND zsh_value_cases "    (${flag}) compadd -a _quorvel_${kind}; return ;;\n")
    endif()
  endif()
endforeach()
list(JOIN free_flags "|" free_pattern)
if(free_pattern)
  string(APPEND bash_value_cases "        ${free_pattern}) return ;;\n")
  string(APPEND zsh_value_cases "    (${free_pattern}) _message 'value'; return ;;\n")
endif()

list(JOIN commands " " COMMANDS)
list(JOIN top_flags " " TOP_FLAGS)
list(JOIN formats " " FORMATS)
list(JOIN sources " " SOURCES)
list(JOIN agents " " AGENTS)
list(JOIN shapes " " SHAPES)
list(JOIN services " " SERVICES)
list(JOIN redact " " REDACT)
set(BASH_FLAG_CASES "${bash_flag_cases}")
set(BASH_VALUE_CASES "${bash_value_cases}")
set(ZSH_FLAG_CASES "${zsh_flag_cases}")
set(ZSH_VALUE_CASES "${zsh_value_cases}")
set(FISH_FLAG_LINES "${fish_flag_lines}")
# The manual page lists the values the way the help does.
list(JOIN formats ", " FORMATS_TEXT)
list(JOIN sources ", " SOURCES_TEXT)
list(JOIN agents ", " AGENTS_TEXT)
list(JOIN shapes ", " SHAPES_TEXT)
list(JOIN services ", " SERVICES_TEXT)
list(JOIN redact ", " REDACT_TEXT)

configure_file(${SRC}/completions/quorvel.bash.in ${OUT}/completions/quorvel @ONLY)
configure_file(${SRC}/completions/_quorvel.in ${OUT}/completions/_quorvel @ONLY)
configure_file(${SRC}/completions/quorvel.fish.in ${OUT}/completions/quorvel.fish @ONLY)
configure_file(${SRC}/quorvel.1.scd.in ${OUT}/quorvel.1.scd @ONLY)

execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUT}/quorvel.1.scd OUTPUT_FILE ${OUT}/quorvel.1 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}/quorvel.1)
  message(FATAL_ERROR "scdoc failed on ${OUT}/quorvel.1.scd")
endif()
# -n: no name or time stamp inside, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -c ${OUT}/quorvel.1 OUTPUT_FILE ${OUT}/quorvel.1.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}/quorvel.1.gz)
  message(FATAL_ERROR "gzip failed on ${OUT}/quorvel.1")
endif()
