// Conversions and errors every JNI export needs (private to the library).
#ifndef ARDUX_JNI_SUPPORT_H
#define ARDUX_JNI_SUPPORT_H

#include <jni.h>

#include <string>

namespace jni_support {

// Throws a Java exception of className (JNI name) unless one is pending.
void throwJava(JNIEnv* env, const char* className, const std::string& message);

// A Java string as standard UTF-8. (GetStringUTFChars gives modified UTF-8,
// where a character beyond U+FFFF becomes two 3-byte halves: a file named
// with one would not be found.) U+0000 stays the two bytes C0 80, so a
// string never ends early; a lone surrogate becomes U+FFFD. False when the
// characters could not be had (an OutOfMemoryError is then pending).
bool utf8Of(JNIEnv* env, jstring text, std::string& out);

// A Java string from UTF-8 bytes. (NewStringUTF expects modified UTF-8 and
// misreads 4-byte sequences.) A byte that starts no valid sequence becomes
// U+FFFD. Null when the string could not be made (an exception is pending).
jstring javaStringOf(JNIEnv* env, const char* text);

// Called after each request: now and then gives the free pages of the C
// library's heaps back to the system. A virtual machine calls in from many
// threads, and each thread's heap otherwise keeps its largest request's pages.
void releaseFreeMemory();

}  // namespace jni_support

#endif  // ARDUX_JNI_SUPPORT_H
