# zendral_delay_loaded(<target> <library>): an interface target that links the system
# DLL <library> delay-loaded: it is loaded on the first call into it, not when the
# program starts. A DLL that is no KnownDLL, imported the usual way, is looked for beside
# the program before the system folder, and before main could restrict the search;
# loaded later, it obeys the search main sets (SetDefaultDllDirectories).
function(zendral_delay_loaded target library)
    add_library(${target} INTERFACE)
    if(MSVC)
        target_link_libraries(${target} INTERFACE ${library} delayimp)
        target_link_options(${target} INTERFACE /DELAYLOAD:${library}.dll)
        return()
    endif()

    # MinGW-w64: a delay-import library made by dlltool from a .def of every function of
    # the usual import library; the delay helper (__delayLoadHelper2) is in its runtime.
    find_library(${library}_import_library ${library} REQUIRED)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${${library}_import_library}
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
    list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "    ")
    list(JOIN functions "\n" exports)
    set(dir ${CMAKE_BINARY_DIR}/delayload)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/${library}.def "LIBRARY ${library}.dll\nEXPORTS\n${exports}\n")
    set(delay_library ${dir}/lib${library}_delayed.a)
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${library}.def --dllname ${library}.dll
                            --output-delaylib ${delay_library}
                    COMMAND_ERROR_IS_FATAL ANY)
    target_link_libraries(${target} INTERFACE ${delay_library})
endfunction()
