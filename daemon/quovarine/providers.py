"""Model providers: what the agent loop asks for the next step of a turn.

A provider offers models and, given the conversation so far, streams the
assistant's next message: text pieces and tool calls. The agent loop runs
the tools, appends their results and asks again until a message comes back
without tool calls. The built-in offline agent is one provider; a provider
for a hosted model plugs in the same way::

    class MyProvider(Provider):
        name = "my"
        def models(self):
            return [ModelInfo("my/model-a", "Model A", self, window=128000)]
        def complete(self, request):
            ...  # yield TextDelta(...) and ToolCall(...)

    registry.register(MyProvider())

A provider raises ProviderError for a failed call; with ``retryable`` set,
the loop reports a retry to the front end and asks again after ``delay``.
"""


class ModelInfo:
    def __init__(self, model_id, name, provider, window=32768):
        self.id = model_id
        self.name = name
        self.provider = provider
        self.window = window


class TextDelta:
    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text


class ToolCall:
    __slots__ = ("id", "name", "arguments")

    def __init__(self, call_id, name, arguments):
        self.id = call_id
        self.name = name
        self.arguments = arguments


class CompletionRequest:
    """What a provider sees of a turn.

    messages: the conversation, oldest first, as dicts with ``role`` ("user",
    "assistant", "tool" or "summary") and ``content``; assistant messages
    may carry ``tool_calls`` (dicts with id, name, arguments) and tool
    messages ``tool_call_id``, ``name`` and ``result`` (a dict).
    tools: the specs of the tools the agent can run.
    plan_mode: when set, the provider should only plan changes, not make them.
    token: a CancelToken that fires when the user interrupts.
    """

    def __init__(self, model_id, messages, tools, plan_mode, token):
        self.model_id = model_id
        self.messages = messages
        self.tools = tools
        self.plan_mode = plan_mode
        self.token = token


class ProviderError(Exception):
    def __init__(self, message, retryable=False, delay=1.0):
        super().__init__(message)
        self.retryable = retryable
        self.delay = delay


class Provider:
    name = ""

    def models(self):
        raise NotImplementedError

    def complete(self, request):
        raise NotImplementedError


class Registry:
    def __init__(self):
        self._providers = []

    def register(self, provider):
        self._providers.append(provider)

    def models(self):
        return [m for p in self._providers for m in p.models()]

    def find(self, model_id):
        for model in self.models():
            if model.id == model_id:
                return model
        return None
