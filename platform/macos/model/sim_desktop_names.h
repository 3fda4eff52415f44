// Forced into every translation unit of the simulated desktop as the macOS model builds it, and
// into the model's accessibility functions: the desktop's answers to the accessibility seam take
// other names there, so that the macOS backend's own accessibility.mm can define the seam in the
// same program and reach the desktop through the framework functions the model implements.
#pragma once

#define AXRef SimAXRef
#define axRetain simAxRetain
#define axRelease simAxRelease
#define axKind simAxKind
#define axString simAxString
#define axArrayItems simAxArrayItems
#define axNumber simAxNumber
#define axRangeValue simAxRangeValue
#define axRectValue simAxRectValue
#define axCreateRange simAxCreateRange
#define axPlaceholderCode simAxPlaceholderCode
#define axIsProcessTrusted simAxIsProcessTrusted
#define axCreateSystemWide simAxCreateSystemWide
#define axCreateApplication simAxCreateApplication
#define axSetMessagingTimeout simAxSetMessagingTimeout
#define axCopyAttributeValue simAxCopyAttributeValue
#define axCopyMultipleAttributeValues simAxCopyMultipleAttributeValues
#define axGetAttributeValueCount simAxGetAttributeValueCount
#define axCopyAttributeValues simAxCopyAttributeValues
#define axCopyParameterizedAttributeValue simAxCopyParameterizedAttributeValue
#define axSetAttributeTrue simAxSetAttributeTrue
#define axCopyTextAroundFocus simAxCopyTextAroundFocus
#define axAbandonRequestGroup simAxAbandonRequestGroup
